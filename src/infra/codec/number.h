#pragma once
// Shortest round-trip decimal text of floating-point numbers, in one style for every writer:
// integral values keep ".0" (100.0), exponents appear only far from 1 (1e20, 1.5e-7).

#include <string>
#include <string_view>

namespace infra::codec {

// Shortest text that reads back as the same double. Non-finite values give "NaN", "inf", "-inf";
// the JSON and YAML writers spell those their own way before calling this.
std::string format_f64(double value);

// Shortest text that reads back as the same 32-bit float (0.1f gives "0.1", not 0.100000001...).
std::string format_f32(float value);

// The double whose shortest text equals format_f32(value): a float widened so that the double
// writers print the float's own shortest text.
double shortest_double(float value);

// Reads a decimal number ("-1.5e3", "2", ".5", "1."), already checked for syntax. A value too
// large for a double reads as infinity, one too small as zero (both keep the sign).
double parse_decimal(std::string_view text);

// Appends format_f64(value) to out.
void append_f64(std::string& out, double value);

}  // namespace infra::codec
