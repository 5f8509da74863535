#pragma once
// Builds the station list straight from Boost.JSON parse events, in one pass.
//
// The feed is read in two stages with different error prefixes: stage 1 is
// the top level ("type", "metadata"), stage 2 the "features" array. Both are
// checked during the same pass; the handler only notes the first type error
// of each stage and never stops the parser for it, so a syntax error later in
// the document still wins over a type error (the caller ranks them).
//
// What the handler keeps is capped, so that no document, however large it
// inflates, makes the parse hold more than a few tens of MB: a kept text
// (name, address, price...), the number of features, and all the kept
// stations' texts together. The first limit met stops the parser at once.
#include <boost/json/error.hpp>
#include <boost/json/string_view.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/station.hpp"

namespace vorlane {

// A real name or address is under 200 bytes.
inline constexpr std::size_t kMaxFeedText = std::size_t(64) << 10;
// The real feed has about 2,400 features.
inline constexpr std::size_t kMaxFeedFeatures = 100000;
// The real feed's kept texts come to about 0.2 MB. This leaves a margin of
// eighty while the worst case (nearly as many stations as allowed, and this
// much text) holds about 50 MB.
inline constexpr std::size_t kMaxFeedKeptText = std::size_t(16) << 20;

class FeedHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    using error_code = boost::json::error_code;
    using string_view = boost::json::string_view;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&);
    bool on_object_end(std::size_t, error_code&);
    bool on_array_begin(error_code&);
    bool on_array_end(std::size_t, error_code&);
    bool on_key_part(string_view s, std::size_t, error_code&);
    bool on_key(string_view s, std::size_t, error_code&);
    bool on_string_part(string_view s, std::size_t, error_code&);
    bool on_string(string_view s, std::size_t, error_code&);
    bool on_number_part(string_view s, error_code&);
    bool on_int64(std::int64_t i, string_view s, error_code&);
    bool on_uint64(std::uint64_t u, string_view s, error_code&);
    bool on_double(double d, string_view s, error_code&);
    bool on_bool(bool b, error_code&);
    bool on_null(error_code&);
    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    // After a complete document: the first type error of each stage, if any.
    const std::optional<std::string>& decodeError() const { return decodeError_; }
    const std::optional<std::string>& featuresError() const { return featuresError_; }
    // Set when a limit stopped the parser: which one.
    const std::optional<std::string>& limitError() const { return limitError_; }
    // Whether the document had a "features" member at all (null counts).
    bool featuresSeen() const { return featuresSeen_; }
    // The kept stations and generated_at; moves them out.
    StationsResponse takeResponse();

private:
    // What a value in the current position is read as.
    enum class Slot : std::uint8_t {
        Skip,         // unknown key or ignored element: any value, unchecked
        Root,         // the document itself: object
        Type,         // top-level "type": string
        Metadata,     // object
        MetaText,     // metadata string members
        MetaInt,      // "total_stations", "excel_size_bytes": integer
        Features,     // array
        Feature,      // features element: object
        Geometry,     // object
        Coordinates,  // array
        Coordinate,   // one of the first two coordinates: number
        Properties,   // object
        PropText,     // Name, brand, Address, Region, PostalCode: string
        Prices,       // array
        PriceEntry,   // Prices element: object
        GasType,      // string
        Price,        // string
        IsAvailable,  // bool
    };

    enum class Frame : std::uint8_t {
        Root,
        Metadata,
        Features,
        Feature,
        Geometry,
        Coordinates,
        Properties,
        Prices,
        PriceEntry,
        Skip
    };
    // Object members, by frame; Unknown for any other key.
    enum class Member : std::uint8_t {
        Unknown,
        Type,
        Metadata,
        Features,
        GeneratedAt,
        ExcelUrl,
        TotalStations,
        ExcelSizeBytes,
        Geometry,
        Coordinates,
        Properties,
        Name,
        Brand,
        Address,
        Region,
        PostalCode,
        Prices,
        GasType,
        Price,
        IsAvailable,
    };
    struct Level {
        Frame frame;
        Member member = Member::Unknown;  // objects: the key just read
        std::size_t index = 0;            // arrays: elements seen
        std::size_t skipDepth = 0;        // Skip: containers open inside
    };

    struct PendingFeature {
        double coords[2] = {0, 0};  // [longitude, latitude]
        Station station;
    };
    struct PendingPrice {
        std::string gasType;
        std::optional<std::string> price;
        bool isAvailable = false;
    };

    // The slot of the next value; for array frames also counts the element.
    Slot takeSlot();
    Slot peekSlot() const;
    Member memberFor(Frame frame, std::string_view key) const;
    void typeError(Slot slot, const char* found, std::string_view detail = {});
    bool beginContainer(bool isObject);
    void endContainer();
    void endFeature();
    void endPriceEntry();
    // Where a string value of the slot goes; null when it is read but not kept.
    std::string* textTarget(Slot slot);
    static bool isTextSlot(Slot slot);
    void startFeatures();
    void readCoordinate(Slot slot, double parserValue, string_view lastPart);
    bool wantsNumberText() const;
    // The number just read, for an error message (cut when long).
    std::string quoteNumber(string_view lastPart) const;

    std::vector<Level> stack_;
    std::string key_;
    bool keyTooLong_ = false;
    std::string text_;
    std::string number_;
    bool numberTooLong_ = false;

    // Notes the first limit met; ok() then stops the parser.
    void limit(std::string message);
    bool ok(error_code& ec) const;

    std::optional<std::string> limitError_;
    std::size_t keptText_ = 0;  // texts of the stations in stations_
    std::optional<std::string> decodeError_;
    std::optional<std::string> featuresError_;
    bool featuresSeen_ = false;

    std::string generatedAt_;
    std::vector<Station> stations_;
    PendingFeature feature_;
    PendingPrice price_;
};

}  // namespace vorlane
