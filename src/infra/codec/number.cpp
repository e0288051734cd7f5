/*
 * Formats floating-point values from their shortest round-trip digits and parses decimals back.
 * shortest splits the scientific text of to_chars into digits and an exponent, and append_float
 * places the point or writes an exponent from those two; the double and float forms differ in the
 * limits they pass. shortest_double goes through format_f32 and reads that text as a double.
 */
#include "infra/codec/number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace infra::codec {
namespace {

// Digits and decimal exponent of the shortest representation: value = 0.d1d2...dn * 10^point.
struct Shortest {
  char digits[32];
  int length = 0;
  int exponent = 0;  // value = digits * 10^exponent
};

// Needs a finite value above zero, since the parsing relies on an e in the text; append_float
// deals with sign, zero, NaN and infinity first.
template <class F>
Shortest shortest(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  Shortest s;
  const char* p = buf;
  const char* end = res.ptr;
  // d[.ddd]e[+-]XX
  while (p < end && *p != 'e') {
    if (*p != '.') s.digits[s.length++] = *p;
    ++p;
  }
  int exp10 = 0;
  ++p;  // 'e'
  bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  std::from_chars(p, end, exp10);
  if (negative) exp10 = -exp10;
  // Drop trailing zeros of the mantissa ("1e+20" has none, but be safe).
  while (s.length > 1 && s.digits[s.length - 1] == '0') --s.length;
  // 1250 arrives as 1.25e+03: digits 125 and exp10 3, so the exponent is 3 - 2 = 1, and 125 * 10^1
  // gives the value back.
  s.exponent = exp10 - (s.length - 1);
  return s;
}

// max_integral: how many integer digits are written out before switching to an exponent;
// min_fraction: how small (10^-n) a value may be written as 0.000ddd.
template <class F>
void append_float(std::string& out, F value, int max_integral, int min_fraction) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // signbit also sees the sign of negative zero, which a < 0 test would miss: it comes out as
  // -0.0.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  Shortest s = shortest(std::fabs(value));
  const int length = s.length;
  const int k = s.exponent;
  const int kk = length + k;  // 10^(kk-1) <= value < 10^kk
  // With the double limits 16 and 5: 100 has k 2 and kk 3 and gives 100.0; 12.5 has k -1 and kk 2
  // and splits after two digits; 0.00015 has kk -3 and gets three zeros after the point; 1e16 has
  // kk 17 and takes the exponent form.
  if (k >= 0 && kk <= max_integral) {
    out.append(s.digits, length);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_integral) {
    out.append(s.digits, kk);
    out += '.';
    out.append(s.digits + kk, length - kk);
  } else if (kk > -min_fraction && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out.append(s.digits, length);
  } else {
    out += s.digits[0];
    if (length > 1) {
      out += '.';
      out.append(s.digits + 1, length - 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Decimal exponent of the leading significant digit, plus one, of an unsigned decimal.
long long magnitude(std::string_view s) {
  long long mag = 0;
  bool seen = false;
  std::size_t i = 0;
  auto digit = [&](std::size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  for (; digit(i); ++i) {
    if (s[i] != '0' || seen) {
      seen = true;
      ++mag;
    }
  }
  if (i < s.size() && s[i] == '.') {
    for (++i; digit(i); ++i) {
      if (seen) continue;
      if (s[i] != '0') seen = true;
      else --mag;
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long e = 0;
    for (; digit(i); ++i) {
      // Once e reaches 1000000000 further digits are read but not added, so a huge exponent cannot
      // overflow it.
      if (e < 1000000000) e = e * 10 + (s[i] - '0');
    }
    mag += negative ? -e : e;
  }
  return mag;
}

}  // namespace

double parse_decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  double d = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves d unchanged here and does not say which end was passed: 1e400 has
    // magnitude 401 and becomes infinity, 1e-400 has -399 and becomes zero.
    d = magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -d : d;
}

void append_f64(std::string& out, double value) { append_float(out, value, 16, 5); }

std::string format_f64(double value) {
  std::string out;
  append_f64(out, value);
  return out;
}

double shortest_double(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  const std::string text = format_f32(value);
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

std::string format_f32(float value) {
  std::string out;
  append_float(out, value, 13, 6);
  return out;
}

}  // namespace infra::codec
