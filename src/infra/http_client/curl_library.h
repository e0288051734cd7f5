#pragma once
// libcurl, loaded on the first HTTP call rather than linked: its dependency tree (TLS, LDAP,
// Kerberos, SSH, ...) is some 40 shared libraries, whose loading was most of the start-up time,
// and many runs make no outside HTTP call at all. The headers still give types and constants.

#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string>

#include "infra/result.h"

namespace infra::http_client {

// The name the dynamic loader finds the library by (the runtime package's soname).
inline constexpr char kCurlSoname[] = "libcurl.so.4";

// The libcurl functions the client calls, resolved from the loaded library.
struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
};

// One shared library by name, loaded, resolved and initialised once, by whichever thread asks
// first. The library is never unloaded: curl keeps global state for the whole process.
class CurlLibrary {
 public:
  explicit CurlLibrary(std::string soname) : soname_(std::move(soname)) {}
  CurlLibrary(const CurlLibrary&) = delete;
  CurlLibrary& operator=(const CurlLibrary&) = delete;

  // The process's libcurl, which every client uses unless given another.
  static CurlLibrary& shared();

  // The functions, or why the library cannot be used (missing, lacking a function, older than
  // the headers it was built with, failed to initialise); the same answer on every call.
  Result<const CurlApi*> api();

 private:
  void load();

  std::string soname_;
  std::once_flag once_;
  CurlApi api_{};
  std::optional<AppError> error_;
};

}  // namespace infra::http_client
