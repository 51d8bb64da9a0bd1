// What a sound output's call gives back: its value, or why it failed, in one value that the
// caller cannot read the wrong way round.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

// Why a call of a sound output, or an open of one, failed: the kind, which tells the device
// what it may do next, and the output's own words (its name and the system's reason).
struct OutputFailure {
    enum class Kind {
        // The output failed, or cannot be set up for the frames: trying again gives the same.
        Failed,
        // The output went away (a sound server that was stopped or crashed, a card that was
        // unplugged): the same output may be opened again once it is back.
        Gone,
        // A sound server refused the connection: its listen backlog is full, or it was killed
        // and left its socket behind. It may take one a moment later.
        Refused,
    };

    Kind kind = Kind::Failed;
    std::string words;

    // Whether the output may come back: it went away, or its server refused it.
    bool Gone() const { return kind == Kind::Gone || kind == Kind::Refused; }
};

// A value of `T`, or the failure that took its place.
template <typename T>
class [[nodiscard]] OutputResult {
  public:
    OutputResult(T value) : held_(std::in_place_index<0>, std::move(value)) {}
    OutputResult(OutputFailure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

    bool Failed() const { return held_.index() == 1; }
    explicit operator bool() const { return !Failed(); }

    T& Value() {
        assert(!Failed());
        return std::get<0>(held_);
    }
    const T& Value() const {
        assert(!Failed());
        return std::get<0>(held_);
    }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }
    T& operator*() { return Value(); }
    const T& operator*() const { return Value(); }

    const OutputFailure& Failure() const {
        assert(Failed());
        return std::get<1>(held_);
    }

  private:
    std::variant<T, OutputFailure> held_;
};

// A call that gives nothing but may fail.
template <>
class [[nodiscard]] OutputResult<void> {
  public:
    OutputResult() = default;
    OutputResult(OutputFailure failure) : failure_(std::move(failure)) {}

    bool Failed() const { return failure_.has_value(); }
    explicit operator bool() const { return !Failed(); }

    const OutputFailure& Failure() const {
        assert(Failed());
        return *failure_;
    }

  private:
    std::optional<OutputFailure> failure_;
};
