#pragma once

// A value, or the Error that kept it from being made: the one way calls below the
// Mac-shaped interfaces report failure. `TRY(expression)` hands an error on to the
// caller (which must itself return an ErrorOr) and otherwise gives the value.

#include <System/Error.h>

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Platform {

template <typename T> class [[nodiscard]] ErrorOr {
public:
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::decay_t<U>, Error>)&&(!std::is_same_v<std::decay_t<U>, ErrorOr>)
            ErrorOr(U&& value)
        : fStorage(std::in_place_index<0>, std::forward<U>(value)) {}
    ErrorOr(Error error) : fStorage(std::in_place_index<1>, std::move(error)) {}

    bool isError() const { return fStorage.index() == 1; }
    explicit operator bool() const { return !isError(); }

    T& value() & { return std::get<0>(fStorage); }
    const T& value() const& { return std::get<0>(fStorage); }
    T releaseValue() { return std::move(std::get<0>(fStorage)); }
    const Error& error() const { return std::get<1>(fStorage); }
    Error releaseError() { return std::move(std::get<1>(fStorage)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    T valueOr(T fallback) const& { return isError() ? std::move(fallback) : value(); }

private:
    std::variant<T, Error> fStorage;
};

template <> class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error) : fError(std::move(error)) {}

    bool isError() const { return fError.has_value(); }
    explicit operator bool() const { return !isError(); }

    void releaseValue() {}
    const Error& error() const { return *fError; }
    Error releaseError() { return std::move(*fError); }

private:
    std::optional<Error> fError;
};

} // namespace Platform

// GNU statement expression, as GCC and Clang both take; __extension__ keeps -Wpedantic quiet.
#define TRY(expression)                                                                            \
    __extension__({                                                                                \
        auto _tryResult = (expression);                                                            \
        if (_tryResult.isError()) {                                                                \
            return _tryResult.releaseError();                                                      \
        }                                                                                          \
        _tryResult.releaseValue();                                                                 \
    })
