/*
 * Builds the station list straight from the JSON parser's events, with no document tree. A stack
 * of levels records which object or array is open and which key came last; from that, each value
 * gets a slot that says what is expected there and where it goes. Texts, keys and numbers may come
 * in several parts, so they gather in shared buffers that the final event reads and clears. Wrong
 * types are noted while parsing goes on, whereas a broken limit stops the parser through the error
 * code. Features and price entries are judged when their object closes, so member order does not
 * matter.
 */
#include "ingest/feed_sax.hpp"

#include <charconv>
#include <cmath>

#include "common/json_writer.hpp"
#include "common/text.hpp"
#include "ingest/feed_price.hpp"

namespace vorlane {

namespace {

// Longer keys cannot name any member; they are not collected.
constexpr std::size_t kMaxKeyLength = 32;
// A coordinate's text is kept to read it exactly; beyond this the parser's value serves.
constexpr std::size_t kMaxNumberText = 1100;
// Numbers quoted in error messages are cut to this.
constexpr std::size_t kMaxQuotedNumber = 40;

// Grade names, byte for byte: the é of Régulier is U+00E9.
constexpr std::string_view kRegular = "R\xC3\xA9gulier";
constexpr std::string_view kSuper = "Super";
constexpr std::string_view kDiesel = "Diesel";

}  // namespace

// ---- positions -------------------------------------------------------------

FeedHandler::Member FeedHandler::memberFor(Frame frame, std::string_view key) const {
    // Pairs a key's spelling with its member; each kind of object has its own table, so "type"
    // means something in the root but nothing inside a feature.
    struct Named {
        std::string_view name;
        Member member;
    };
    static constexpr Named root[] = {
        {"type", Member::Type}, {"metadata", Member::Metadata}, {"features", Member::Features}};
    static constexpr Named meta[] = {{"generated_at", Member::GeneratedAt},
                                     {"excel_url", Member::ExcelUrl},
                                     {"total_stations", Member::TotalStations},
                                     {"excel_size_bytes", Member::ExcelSizeBytes}};
    static constexpr Named feature[] = {{"geometry", Member::Geometry}, {"properties", Member::Properties}};
    // Members missing from a table, such as a geometry's own "type", come out as Unknown, and
    // peekSlot turns that into Skip: their values may have any type.
    static constexpr Named geometry[] = {{"coordinates", Member::Coordinates}};
    static constexpr Named props[] = {
        {"Name", Member::Name},     {"brand", Member::Brand},           {"Address", Member::Address},
        {"Region", Member::Region}, {"PostalCode", Member::PostalCode}, {"Prices", Member::Prices}};
    static constexpr Named price[] = {
        {"GasType", Member::GasType}, {"Price", Member::Price}, {"IsAvailable", Member::IsAvailable}};

    auto find = [&](const auto& table) {
        // No two members of one object differ only in case, so a caseless
        // match also covers the exact one.
        for (const Named& n : table)
            if (equalsIgnoreCase(n.name, key)) return n.member;
        return Member::Unknown;
    };
    switch (frame) {
        case Frame::Root: return find(root);
        case Frame::Metadata: return find(meta);
        case Frame::Feature: return find(feature);
        case Frame::Geometry: return find(geometry);
        case Frame::Properties: return find(props);
        case Frame::PriceEntry: return find(price);
        // Array frames have no keys, and on_key returns before this call inside a skipped value.
        default: return Member::Unknown;
    }
}

// Works out what the next value is from the open level and its last key. It changes nothing, so it
// can be asked again for each part of a split string or number; takeSlot is the variant that
// counts the value.
FeedHandler::Slot FeedHandler::peekSlot() const {
    if (stack_.empty()) return Slot::Root;
    const Level& top = stack_.back();
    switch (top.frame) {
        case Frame::Root:
            switch (top.member) {
                case Member::Type: return Slot::Type;
                case Member::Metadata: return Slot::Metadata;
                case Member::Features: return Slot::Features;
                default: return Slot::Skip;
            }
        case Frame::Metadata:
            switch (top.member) {
                case Member::GeneratedAt:
                case Member::ExcelUrl: return Slot::MetaText;
                case Member::TotalStations:
                case Member::ExcelSizeBytes: return Slot::MetaInt;
                default: return Slot::Skip;
            }
        // Elements of an array need no key: the frame alone decides their slot.
        case Frame::Features: return Slot::Feature;
        case Frame::Feature:
            switch (top.member) {
                case Member::Geometry: return Slot::Geometry;
                case Member::Properties: return Slot::Properties;
                default: return Slot::Skip;
            }
        case Frame::Geometry: return top.member == Member::Coordinates ? Slot::Coordinates : Slot::Skip;
        // Only [longitude, latitude] are read; later elements are not even type-checked.
        case Frame::Coordinates: return top.index < 2 ? Slot::Coordinate : Slot::Skip;
        case Frame::Properties:
            switch (top.member) {
                case Member::Name:
                case Member::Brand:
                case Member::Address:
                case Member::Region:
                case Member::PostalCode: return Slot::PropText;
                case Member::Prices: return Slot::Prices;
                default: return Slot::Skip;
            }
        case Frame::Prices: return Slot::PriceEntry;
        case Frame::PriceEntry:
            switch (top.member) {
                case Member::GasType: return Slot::GasType;
                case Member::Price: return Slot::Price;
                case Member::IsAvailable: return Slot::IsAvailable;
                default: return Slot::Skip;
            }
        case Frame::Skip: return Slot::Skip;
    }
    return Slot::Skip;
}

// To be called exactly once per value, since it moves the element index on. The slot is worked out
// before the count, so the first coordinate is seen at index 0 and leaves the index at 1.
FeedHandler::Slot FeedHandler::takeSlot() {
    Slot slot = peekSlot();
    if (!stack_.empty()) {
        Level& top = stack_.back();
        if (top.frame == Frame::Features || top.frame == Frame::Coordinates || top.frame == Frame::Prices) ++top.index;
        // Elements of any type count, null included. The element that brings the index to
        // kMaxFeedFeatures still passes; the one after it sets the limit, and the caller's ok()
        // then stops the parser.
        if (top.frame == Frame::Features && top.index > kMaxFeedFeatures)
            limit("more than " + std::to_string(kMaxFeedFeatures) + " features");
    }
    // Whatever its type, a "features" value replaces an earlier one.
    if (slot == Slot::Features) startFeatures();
    return slot;
}

// Slots where a string is the right type, whether or not it is kept. Price is among them although
// textTarget has no place for it, because its text goes to price_ and is handled apart.
bool FeedHandler::isTextSlot(Slot slot) {
    return slot == Slot::Type || slot == Slot::MetaText || slot == Slot::PropText || slot == Slot::GasType ||
           slot == Slot::Price;
}

// Where a string for this slot is stored; null means it is accepted and dropped. Several members
// share one slot, so the last key of the open object tells them apart.
std::string* FeedHandler::textTarget(Slot slot) {
    Member m = stack_.empty() ? Member::Unknown : stack_.back().member;
    switch (slot) {
        case Slot::MetaText: return m == Member::GeneratedAt ? &generatedAt_ : nullptr;
        case Slot::PropText:
            switch (m) {
                case Member::Name: return &feature_.station.Name;
                case Member::Brand: return &feature_.station.Brand;
                case Member::Address: return &feature_.station.Address;
                case Member::Region: return &feature_.station.Region;
                case Member::PostalCode: return &feature_.station.PostalCode;
                default: return nullptr;
            }
        case Slot::GasType: return &price_.gasType;
        default: return nullptr;  // "type", "excel_url": read, not used
    }
}

// ---- errors ----------------------------------------------------------------

void FeedHandler::typeError(Slot slot, const char* found, std::string_view detail) {
    // Errors in the root or the metadata go to decodeError_, which stays for good and is reported
    // first. All others concern the features and go to featuresError_, which a later "features"
    // member clears.
    bool decoding = slot == Slot::Root || slot == Slot::Type || slot == Slot::Metadata || slot == Slot::MetaText ||
                    slot == Slot::MetaInt;
    std::optional<std::string>& err = decoding ? decodeError_ : featuresError_;
    // Parsing goes on after a type error, so many more may follow from the same feed; this also
    // saves building their messages.
    if (err) return;  // the first one is reported

    const char* where = "value";
    const char* expected = "object";
    // A string, number or bool opens no level, and beginContainer reports before it pushes one, so
    // the top is still the object that holds the wrong value.
    Member m = stack_.empty() ? Member::Unknown : stack_.back().member;
    auto memberName = [](Member mm) -> const char* {
        switch (mm) {
            case Member::GeneratedAt: return "\"generated_at\"";
            case Member::ExcelUrl: return "\"excel_url\"";
            case Member::TotalStations: return "\"total_stations\"";
            case Member::ExcelSizeBytes: return "\"excel_size_bytes\"";
            case Member::Name: return "\"Name\"";
            case Member::Brand: return "\"brand\"";
            case Member::Address: return "\"Address\"";
            case Member::Region: return "\"Region\"";
            case Member::PostalCode: return "\"PostalCode\"";
            default: return "value";
        }
    };
    switch (slot) {
        case Slot::Root: where = "document"; break;
        case Slot::Type:
            where = "\"type\"";
            expected = "string";
            break;
        case Slot::Metadata: where = "\"metadata\""; break;
        case Slot::MetaText:
            where = memberName(m);
            expected = "string";
            break;
        case Slot::MetaInt:
            where = memberName(m);
            expected = "integer";
            break;
        case Slot::Features:
            where = "\"features\"";
            expected = "array";
            break;
        case Slot::Feature: where = "features element"; break;
        case Slot::Geometry: where = "\"geometry\""; break;
        case Slot::Coordinates:
            where = "\"coordinates\"";
            expected = "array";
            break;
        case Slot::Coordinate:
            where = "coordinates element";
            expected = "number";
            break;
        case Slot::Properties: where = "\"properties\""; break;
        case Slot::PropText:
            where = memberName(m);
            expected = "string";
            break;
        case Slot::Prices:
            where = "\"Prices\"";
            expected = "array";
            break;
        case Slot::PriceEntry: where = "Prices element"; break;
        case Slot::GasType:
            where = "\"GasType\"";
            expected = "string";
            break;
        case Slot::Price:
            where = "\"Price\"";
            expected = "string or null";
            break;
        case Slot::IsAvailable:
            where = "\"IsAvailable\"";
            expected = "boolean";
            break;
        // Values nobody reads can have any type, so callers may pass Skip without checking first.
        case Slot::Skip: return;
    }
    std::string msg;
    // A total_stations of 1.5 gives: "total_stations": expected integer, found number 1.5
    msg.append(where).append(": expected ").append(expected).append(", found ").append(found);
    if (!detail.empty()) msg.append(" ").append(detail);
    err = std::move(msg);
}

// Only records the message. The parser stops when the running event ends with ok(), so an event
// that can reach a limit has to return through it.
void FeedHandler::limit(std::string message) {
    if (!limitError_) limitError_ = std::move(message);
}

bool FeedHandler::ok(error_code& ec) const {
    if (!limitError_) return true;
    // The code merely makes the parser stop; FeedPipeline takes the wording from limitError()
    // instead.
    ec = boost::system::errc::make_error_code(boost::system::errc::value_too_large);
    return false;
}

// ---- containers ------------------------------------------------------------

void FeedHandler::startFeatures() {
    // Errors of an earlier "features" member go with it.
    featuresSeen_ = true;
    stations_.clear();
    // Counts the texts of the stations in the list, so it has to start over together with the
    // list.
    keptText_ = 0;
    featuresError_.reset();
}

bool FeedHandler::beginContainer(bool isObject) {
    if (!stack_.empty() && stack_.back().frame == Frame::Skip) {
        // A skipped value needs one level however deep it nests. For [[1]] the outer array pushes
        // a Skip level, the inner one raises skipDepth to 1, its end lowers it to 0, and the outer
        // end pops the level.
        ++stack_.back().skipDepth;
        return true;
    }
    Slot slot = takeSlot();
    // Stays empty when the container is not of the kind the slot calls for, such as an array where
    // an object belongs.
    std::optional<Frame> frame;
    if (isObject) {
        switch (slot) {
            case Slot::Root: frame = Frame::Root; break;
            case Slot::Metadata: frame = Frame::Metadata; break;
            case Slot::Feature:
                // Starts from a blank feature, so nothing of the one before it can show up in a
                // feature that lacks some members.
                feature_ = PendingFeature{};
                frame = Frame::Feature;
                break;
            case Slot::Geometry: frame = Frame::Geometry; break;
            case Slot::Properties: frame = Frame::Properties; break;
            case Slot::PriceEntry:
                // Clears price and availability too, so an entry without them cannot borrow those
                // of the entry before.
                price_ = PendingPrice{};
                frame = Frame::PriceEntry;
                break;
            default: break;
        }
    } else {
        switch (slot) {
            case Slot::Features: frame = Frame::Features; break;
            case Slot::Coordinates: frame = Frame::Coordinates; break;
            case Slot::Prices:
                // A new price list is read from scratch.
                feature_.station.Regular = feature_.station.Super = feature_.station.Diesel = 0;
                frame = Frame::Prices;
                break;
            default: break;
        }
    }
    if (!frame) {
        // For a slot of Skip this records nothing, so unknown members and mistyped ones share the
        // path into a Skip frame.
        typeError(slot, isObject ? "object" : "array");
        frame = Frame::Skip;
    }
    stack_.push_back(Level{*frame});
    return true;
}

// Closes the innermost container and runs the work that had to wait until all its members were
// known.
void FeedHandler::endContainer() {
    if (stack_.empty()) return;
    Level& top = stack_.back();
    // The end of a container nested in a skipped value; only at depth 0 does the skipped value
    // itself end.
    if (top.frame == Frame::Skip && top.skipDepth > 0) {
        --top.skipDepth;
        return;
    }
    // A copy, because pop_back leaves the reference dangling and the index is still needed below.
    Level done = top;
    stack_.pop_back();
    switch (done.frame) {
        case Frame::Feature: endFeature(); break;
        case Frame::PriceEntry: endPriceEntry(); break;
        case Frame::Coordinates:
            // Elements the array did not have read as 0.
            for (std::size_t i = done.index; i < 2; ++i) feature_.coords[i] = 0;
            break;
        default: break;
    }
}

// Turns the finished feature into a station or drops it. A station needs a position other than [0,
// 0] and a Regular price; Super or Diesel alone are not enough.
void FeedHandler::endFeature() {
    Station& s = feature_.station;
    s.Lng = feature_.coords[0];
    s.Lat = feature_.coords[1];
    // [0, 0] also stands for "no geometry".
    if (s.Lat == 0 && s.Lng == 0) return;
    if (!(s.Regular > 0)) return;
    // Only stations that are kept count towards the limit, hence after the two checks above.
    keptText_ += s.Name.size() + s.Brand.size() + s.Address.size() + s.Region.size() + s.PostalCode.size();
    if (keptText_ > kMaxFeedKeptText) {
        limit("the stations' kept text exceeds " + std::to_string(kMaxFeedKeptText) + " bytes");
        return;
    }
    // Leaves feature_ with moved-from texts, which is fine because the next feature replaces it
    // whole.
    stations_.push_back(std::move(s));
}

// Runs at the end of the entry since GasType, Price and IsAvailable may come in any order. An
// entry with no price, or not marked available, leaves the station's prices alone.
void FeedHandler::endPriceEntry() {
    if (!price_.price || !price_.isAvailable) return;
    double p = parsePrice(*price_.price);
    // parsePrice gives 0 for "N/D" and unreadable texts; those and negative prices are dropped
    // here.
    if (!(p > 0)) return;
    // Unlike keys, grade names must match byte for byte; other grades are ignored. When a grade is
    // listed twice in one array, the last usable price stays: 153.9 and then 155.9 gives 155.9.
    if (price_.gasType == kRegular) {
        feature_.station.Regular = p;
    } else if (price_.gasType == kSuper) {
        feature_.station.Super = p;
    } else if (price_.gasType == kDiesel) {
        feature_.station.Diesel = p;
    }
}

// ok() comes second because opening a container counts it as an element, which may exceed the
// number of features.
bool FeedHandler::on_object_begin(error_code& ec) { return beginContainer(true) && ok(ec); }
// The end of a feature may exceed the limit on kept text, so this event has to check as well.
bool FeedHandler::on_object_end(std::size_t, error_code& ec) {
    endContainer();
    return ok(ec);
}
bool FeedHandler::on_array_begin(error_code& ec) { return beginContainer(false) && ok(ec); }
// No check is needed here: endContainer can reach a limit only through endFeature, and a feature
// is an object.
bool FeedHandler::on_array_end(std::size_t, error_code&) {
    endContainer();
    return true;
}

// ---- keys and scalars ------------------------------------------------------

bool FeedHandler::on_key_part(string_view s, std::size_t, error_code&) {
    if (stack_.empty() || stack_.back().frame == Frame::Skip) return true;
    // Once a part has been left out, the following ones must be too, or the remains could spell a
    // known name by accident. A key of exactly 32 bytes is still kept.
    if (keyTooLong_ || key_.size() + s.size() > kMaxKeyLength) {
        keyTooLong_ = true;
    } else {
        key_.append(s.data(), s.size());
    }
    return true;
}

bool FeedHandler::on_key(string_view s, std::size_t n, error_code& ec) {
    if (stack_.empty() || stack_.back().frame == Frame::Skip) return true;
    // The last part of a key arrives here, so it takes the same path as the earlier ones before
    // the name is looked up.
    on_key_part(s, n, ec);
    Level& top = stack_.back();
    // Stays in force until the next key of this object, so the value's events and their error
    // messages can refer to it.
    top.member = keyTooLong_ ? Member::Unknown : memberFor(top.frame, key_);
    key_.clear();
    keyTooLong_ = false;
    return true;
}

bool FeedHandler::on_string_part(string_view s, std::size_t, error_code& ec) {
    Slot slot = peekSlot();
    // Only texts that are kept are collected; skipped ones may be huge.
    if (slot == Slot::Price || (isTextSlot(slot) && textTarget(slot))) {
        // Checked before appending, so the buffer never grows beyond kMaxFeedText, however the
        // text is split.
        if (text_.size() + s.size() > kMaxFeedText) {
            limit("a text is longer than " + std::to_string(kMaxFeedText) + " bytes");
        } else {
            text_.append(s.data(), s.size());
        }
    }
    return ok(ec);
}

bool FeedHandler::on_string(string_view s, std::size_t n, error_code& ec) {
    // Adds the last part; false means a limit was hit and ec is already set.
    if (!on_string_part(s, n, ec)) return false;
    Slot slot = takeSlot();
    if (slot == Slot::Price) {
        // Done on the whole text and not part by part, since a multi-byte character may be split
        // between two parts.
        price_.price = sanitizeUtf8(text_);
    } else if (isTextSlot(slot)) {
        if (std::string* target = textTarget(slot)) *target = sanitizeUtf8(text_);
    } else {
        typeError(slot, "string");
    }
    // Every string starts with an empty buffer; without this, a text would begin with the one
    // before it.
    text_.clear();
    return ok(ec);
}

// Coordinates need their digits for an exact reading, metadata integers only for the error
// message. Ask before takeSlot: once the second coordinate is counted, the index is 2 and the slot
// reads as Skip.
bool FeedHandler::wantsNumberText() const {
    Slot slot = peekSlot();
    return slot == Slot::Coordinate || slot == Slot::MetaInt;
}

bool FeedHandler::on_number_part(string_view s, error_code&) {
    if (!wantsNumberText()) return true;
    // Stays set until the number ends, as a later, shorter part would otherwise be joined on with
    // digits missing in between.
    if (numberTooLong_ || number_.size() + s.size() > kMaxNumberText) {
        numberTooLong_ = true;
    } else {
        number_.append(s.data(), s.size());
    }
    return true;
}

// Stores one coordinate, from its text if that was collected whole, else from the parser's value.
// number_ holds the earlier parts and lastPart the rest; the caller clears the buffer afterwards.
void FeedHandler::readCoordinate(Slot slot, double parserValue, string_view lastPart) {
    // The parser's own double may be off by one unit in the last place;
    // from_chars rounds correctly.
    double value = parserValue;
    bool haveText = !numberTooLong_ && number_.size() + lastPart.size() <= kMaxNumberText;
    if (haveText) {
        number_.append(lastPart.data(), lastPart.size());
        double exact = 0;
        auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), exact);
        // When from_chars reports a value out of range, too large or too small, the parser's value
        // stays and the check below decides.
        if (err == std::errc() && end == number_.data() + number_.size()) value = exact;
    }
    // Too large for a double (1e999): no position can be made of it.
    if (!std::isfinite(value)) {
        std::string quoted =
            haveText && number_.size() <= kMaxQuotedNumber ? number_ : number_.substr(0, kMaxQuotedNumber) + "...";
        typeError(slot, "number", quoted + " (out of range)");
        return;
    }
    // For the first element the index is already 1, so the value goes to coords[0], the longitude;
    // the second goes to coords[1], the latitude.
    std::size_t i = stack_.back().index - 1;  // takeSlot counted this element
    feature_.coords[i] = value;
}

// The number as the feed wrote it, for error messages: up to 40 characters in full, longer ones as
// their first 40 and "...".
std::string FeedHandler::quoteNumber(string_view lastPart) const {
    std::string text = number_;
    text.append(lastPart.data(), lastPart.size());
    if (numberTooLong_ || text.size() > kMaxQuotedNumber) return text.substr(0, kMaxQuotedNumber) + "...";
    return text;
}

// A metadata integer is only checked for its type; its value is not stored.
bool FeedHandler::on_int64(std::int64_t i, string_view s, error_code& ec) {
    Slot slot = takeSlot();
    if (slot == Slot::Coordinate) {
        readCoordinate(slot, static_cast<double>(i), s);
    } else if (slot != Slot::MetaInt && slot != Slot::Skip) {
        typeError(slot, "number");
    }
    // Cleared after every number, used or not, so that the next one starts with no digits left
    // over.
    number_.clear();
    numberTooLong_ = false;
    return ok(ec);
}

// The parser uses this event only for integers above the signed 64-bit range, from
// 9223372036854775808 on, so a metadata integer that arrives here is too large.
bool FeedHandler::on_uint64(std::uint64_t u, string_view s, error_code& ec) {
    Slot slot = takeSlot();
    if (slot == Slot::Coordinate) {
        readCoordinate(slot, static_cast<double>(u), s);
    } else if (slot == Slot::MetaInt) {
        typeError(slot, "number", quoteNumber(s) + " (out of range)");
    } else if (slot != Slot::Skip) {
        typeError(slot, "number");
    }
    number_.clear();
    numberTooLong_ = false;
    return ok(ec);
}

bool FeedHandler::on_double(double d, string_view s, error_code& ec) {
    Slot slot = takeSlot();
    if (slot == Slot::Coordinate) {
        readCoordinate(slot, d, s);
    } else if (slot == Slot::MetaInt) {
        // A fraction, an exponent, or beyond 64 bits: not an integer.
        typeError(slot, "number", quoteNumber(s));
    } else if (slot != Slot::Skip) {
        typeError(slot, "number");
    }
    number_.clear();
    numberTooLong_ = false;
    return ok(ec);
}

bool FeedHandler::on_bool(bool b, error_code& ec) {
    Slot slot = takeSlot();
    if (slot == Slot::IsAvailable) {
        price_.isAvailable = b;
    } else if (slot != Slot::Skip) {
        // The message names the value itself, as in: "Name": expected string, found true
        typeError(slot, b ? "true" : "false");
    }
    return ok(ec);
}

// Counts as an element all the same: in [null, 45.5] the 45.5 is still the latitude. A null price
// stays unset, so endPriceEntry drops the entry.
bool FeedHandler::on_null(error_code& ec) {
    // null leaves every field as it was; "features": null is a present,
    // empty list (takeSlot has reset it).
    takeSlot();
    return ok(ec);
}

// Moves the results out, so it gives them only once. It looks at no errors; FeedPipeline checks
// decodeError, featuresSeen and featuresError before calling it.
StationsResponse FeedHandler::takeResponse() {
    StationsResponse r;
    r.LastUpdated = std::move(generatedAt_);
    r.Stations = std::move(stations_);
    return r;
}

}  // namespace vorlane
