#pragma once
// Failures are values. An Error carries the message that the shell shows as
// "Exception: " + message; one kind, the missing volume, renders on its own.
// ErrorOr<T> holds either a T or an Error, and TRY(expression) hands an
// error on to the caller or yields the value, so that an unhandled failure
// travels up to the kernel frame's top-level handler.
#include "String.h"

class Error {
public:
    enum class Kind : uint8_t {
        General,
        FileNotFound, // a volume that does not exist
    };

    static Error WithMessage(StringView message) { return Error(Kind::General, message); }
    static Error FileNotFound() { return Error(Kind::FileNotFound, "FileNotFoundException"); }

    Kind GetKind() const { return m_kind; }
    const String& Message() const { return m_message; }

    // The text that handlers and the top-level handler write.
    String Text() const
    {
        if (m_kind == Kind::FileNotFound)
            return "FileNotFoundException";
        return "Exception: " + m_message;
    }

private:
    Error(Kind kind, StringView message)
        : m_kind(kind)
        , m_message(message)
    {
    }

    Kind m_kind;
    String m_message;
};

template<typename T>
class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value)
        : m_hasValue(true)
    {
        new (&m_storage.value) T(Move(value));
    }
    template<typename U>
    ErrorOr(U&& value)
        requires(!__is_same(typename RemoveReference<U>::Type, ErrorOr) && !__is_same(typename RemoveReference<U>::Type, Error) && __is_constructible(T, U&&))
        : m_hasValue(true)
    {
        new (&m_storage.value) T(Forward<U>(value));
    }
    ErrorOr(Error error)
        : m_hasValue(false)
    {
        new (&m_storage.error) Error(Move(error));
    }
    ErrorOr(ErrorOr&& other)
        : m_hasValue(other.m_hasValue)
    {
        if (m_hasValue)
            new (&m_storage.value) T(Move(other.m_storage.value));
        else
            new (&m_storage.error) Error(Move(other.m_storage.error));
    }
    ErrorOr(const ErrorOr&) = delete;
    ErrorOr& operator=(const ErrorOr&) = delete;
    ErrorOr& operator=(ErrorOr&&) = delete;
    ~ErrorOr()
    {
        if (m_hasValue)
            m_storage.value.~T();
        else
            m_storage.error.~Error();
    }

    bool IsError() const { return !m_hasValue; }
    T& Value() { return m_storage.value; }
    const T& Value() const { return m_storage.value; }
    T ReleaseValue() { return Move(m_storage.value); }
    Error& GetError() { return m_storage.error; }
    const Error& GetError() const { return m_storage.error; }
    Error ReleaseError() { return Move(m_storage.error); }

private:
    union Storage {
        Storage() { }
        ~Storage() { }
        T value;
        Error error;
    } m_storage;
    bool m_hasValue;
};

template<>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(Error error)
        : m_error(Move(error))
        , m_isError(true)
    {
    }
    ErrorOr(ErrorOr&&) = default;

    bool IsError() const { return m_isError; }
    void ReleaseValue() { }
    Error& GetError() { return m_error; }
    const Error& GetError() const { return m_error; }
    Error ReleaseError() { return Move(m_error); }

private:
    Error m_error { Error::WithMessage("") };
    bool m_isError { false };
};

// Yields the value of an ErrorOr expression, or returns its error from the
// enclosing function.
#define TRY(expression)                                 \
    ({                                                  \
        auto _tryResult = (expression);                 \
        if (_tryResult.IsError())                       \
            return _tryResult.ReleaseError();           \
        _tryResult.ReleaseValue();                      \
    })

// For calls that cannot fail where they are made.
#define MUST(expression)                                \
    ({                                                  \
        auto _mustResult = (expression);                \
        if (_mustResult.IsError())                      \
            Lib::Panic("MUST failed: " __FILE__);       \
        _mustResult.ReleaseValue();                     \
    })
