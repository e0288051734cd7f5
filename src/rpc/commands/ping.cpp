/*
 * Answers with a fixed status and the current UTC time, formatted by hand, whatever the params
 * hold.
 */
#include "rpc/commands/ping.h"

#include <chrono>
#include <cstdio>

namespace rpc::commands {
namespace {

// Stand-in until the shared time formatter is on main.
std::string now_rfc3339() {
  using namespace std::chrono;
  auto t = time_point_cast<nanoseconds>(system_clock::now());
  // Flooring to whole days splits the time into a calendar date and a time of day that cannot be
  // negative.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{t - day};
  long long ns = hms.subseconds().count();
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), (long long)hms.hours().count(),
                        (long long)hms.minutes().count(), (long long)hms.seconds().count());
  std::string out(buf, n);
  if (ns != 0) {
    // Picks the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives ".120", 250000
    // ns gives ".000250" and 1500 ns gives ".000001500". Whole seconds get no fraction at all.
    int digits = ns % 1000000 == 0 ? 3 : ns % 1000 == 0 ? 6 : 9;
    long long v = digits == 3 ? ns / 1000000 : digits == 6 ? ns / 1000 : ns;
    std::snprintf(buf, sizeof buf, ".%0*lld", digits, v);
    out += buf;
  }
  // The system clock counts in UTC, so the offset is constant.
  return out + "+00:00";
}

}  // namespace

infra::Result<nlohmann::json> PingCommand::execute(const nlohmann::json&, const infra::AppContext&,
                                                   const CallContext&) const {
  return nlohmann::json{{"status", "ok"}, {"timestamp", now_rfc3339()}};
}

}  // namespace rpc::commands
