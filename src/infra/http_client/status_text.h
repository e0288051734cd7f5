#pragma once
// Standard reason phrases: curl reports only the numeric status, but messages show "404 Not Found".

#include <string>
#include <string_view>

namespace infra::http_client {

// The standard reason phrase of a status code, or an empty text for a code without one.
std::string_view reason_phrase(int status);

// "404 Not Found"; a code without a standard phrase shows as its digits alone.
std::string status_text(int status);

}  // namespace infra::http_client
