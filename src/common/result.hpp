#pragma once
// Errors are values: a failing step returns an Error whose message carries
// the prefixes of every step it passed through ("parsing features: ...").
// A result left unread is a compile warning: every failure is looked at.
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vorlane {

struct Error {
    std::string message;
};

// "prefix: cause", the %w wrapping of the house style.
inline Error wrapError(std::string_view prefix, const Error& cause) {
    std::string m;
    m.reserve(prefix.size() + 2 + cause.message.size());
    m.append(prefix).append(": ").append(cause.message);
    return Error{std::move(m)};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : err_(std::move(err)), failed_(true) {}
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return err_; }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vorlane
