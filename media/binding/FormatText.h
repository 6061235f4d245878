#pragma once
// The program's own message formatting, in the host toolkit's style: "%d" takes any
// integer (64-bit included), "%f" without a precision prints two decimals, "%s" takes
// text, "%%" is a percent sign. Width, "-" and precision work as in printf.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

class TFormatArg {
public:
    enum class TKind { Int, UInt, Float, Text };

    template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
    TFormatArg(T v) : Kind(TKind::Int), I(v) {}
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_signed_v<T> && !std::is_same_v<T, bool>, int> = 0>
    TFormatArg(T v) : Kind(TKind::UInt), U(v) {}
    TFormatArg(bool v) : Kind(TKind::Int), I(v ? 1 : 0) {}
    TFormatArg(double v) : Kind(TKind::Float), F(v) {}
    TFormatArg(float v) : Kind(TKind::Float), F(v) {}
    TFormatArg(const char* v) : Kind(TKind::Text), S(v ? v : "") {}
    TFormatArg(const std::string& v) : Kind(TKind::Text), S(v) {}
    TFormatArg(std::string_view v) : Kind(TKind::Text), S(v) {}

    TKind Kind;
    int64_t I = 0;
    uint64_t U = 0;
    double F = 0;
    std::string S;
};

std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args);

// A system message without the trailing spaces, line breaks and full stops.
std::string TrimSystemMessage(std::string Text);
