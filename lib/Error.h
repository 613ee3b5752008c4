#pragma once
// Failures are values. An Error carries the message that the shell shows as
// "Exception: " + message; one kind, the missing volume, renders on its own.
// ErrorOr<T> holds either a T or an Error, and TRY(expression) hands an
// error on to the caller or yields the value, so that an unhandled failure
// travels up to the kernel frame's top-level handler. Asking a result for
// the side it does not hold (the value of an error, the error of a value)
// is a bug in the caller and stops the system through Lib::Panic.
#include "Memory.h"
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

namespace Lib {

// The stops for a result read on the wrong side. Out of line and cold, so
// that each check costs one branch where it is made.
[[noreturn, gnu::cold, gnu::noinline]] void PanicOnValueOfError(const Error& error);
[[noreturn, gnu::cold, gnu::noinline]] void PanicOnErrorOfValue();

}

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
    T& Value()
    {
        CheckValue();
        return m_storage.value;
    }
    const T& Value() const
    {
        CheckValue();
        return m_storage.value;
    }
    T ReleaseValue()
    {
        CheckValue();
        return Move(m_storage.value);
    }
    Error& GetError()
    {
        CheckError();
        return m_storage.error;
    }
    const Error& GetError() const
    {
        CheckError();
        return m_storage.error;
    }
    Error ReleaseError()
    {
        CheckError();
        return Move(m_storage.error);
    }

private:
    void CheckValue() const
    {
        if (!m_hasValue) [[unlikely]]
            Lib::PanicOnValueOfError(m_storage.error);
    }
    void CheckError() const
    {
        if (m_hasValue) [[unlikely]]
            Lib::PanicOnErrorOfValue();
    }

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
    // Nothing to take, but an error passed over here would be lost.
    void ReleaseValue()
    {
        if (m_isError) [[unlikely]]
            Lib::PanicOnValueOfError(m_error);
    }
    Error& GetError()
    {
        CheckError();
        return m_error;
    }
    const Error& GetError() const
    {
        CheckError();
        return m_error;
    }
    Error ReleaseError()
    {
        CheckError();
        return Move(m_error);
    }

private:
    void CheckError() const
    {
        if (!m_isError) [[unlikely]]
            Lib::PanicOnErrorOfValue();
    }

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
