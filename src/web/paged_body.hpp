#pragma once
// A body written from the store one page of rows at a time, while it is
// sent (http/body_source.hpp): the head and the first page, which the
// handler reads so that a failure there is a proper 500, then one read of
// its own per piece (a slow reader holds no lock between pages) until a
// short page, then the tail. Memory stays at one page whatever the length.
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "http/body_source.hpp"
#include "store/db_errors.hpp"

namespace vorlane {

template <class Row>
struct Pages {
    using ReadPage = std::function<Result<std::vector<Row>>(const Row& last)>;
    // Appends one row; false when it cannot be written (the answer is cut short).
    using WriteRow = std::function<bool(std::string&, const Row&)>;
    std::string head;
    std::vector<Row> first;  // at most pageRows
    std::size_t pageRows = 0;
    ReadPage read;  // the page after `last`
    WriteRow write;
    std::string tail;
};

template <class Row>
class PagedBody : public BodySource {
public:
    explicit PagedBody(Pages<Row> pages) : p_(std::move(pages)) {}

    Result<std::string> next() override {
        if (ended_) return std::string();
        std::string out;
        std::vector<Row> rows;
        if (!started_) {
            started_ = true;
            out = std::move(p_.head);
            rows = std::move(p_.first);
        } else {
            auto page = p_.read(last_);
            if (!page) {
                countDbError(DbStep::query);
                return wrapError("page", page.error());
            }
            rows = std::move(page).value();
        }
        ended_ = rows.size() < p_.pageRows;
        for (const Row& row : rows)
            if (!p_.write(out, row)) return Error{"page: a row cannot be written"};
        if (!rows.empty()) last_ = std::move(rows.back());
        if (ended_) out.append(p_.tail);
        return out;
    }

private:
    Pages<Row> p_;
    Row last_{};
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace vorlane
