/*
 * Loads libcurl at run time instead of linking it, and hands out a table of its functions. The
 * first call to api() opens the library, fills the table, checks the version and runs curl's
 * global initialisation, in that order. The outcome, table or error, is kept, so later calls
 * repeat it without another attempt.
 */
#include "infra/http_client/curl_library.h"

#include <dlfcn.h>


namespace infra::http_client {

CurlLibrary& CurlLibrary::shared() {
  static CurlLibrary library(kCurlSoname);
  return library;
}

Result<const CurlApi*> CurlLibrary::api() {
  // Threads that arrive during the first load wait here until it ends, so they see a finished
  // table or the error.
  std::call_once(once_, [this] { load(); });
  // Checked first because a failed load can leave api_ partly filled.
  if (error_) return *error_;
  return static_cast<const CurlApi*>(&api_);
}

void CurlLibrary::load() {
  const std::string prefix = "cannot load the HTTP library " + soname_ + ": ";
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps
  // curl's symbols out of other libraries' lookups.
  void* handle = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error_ = AppError::internal(prefix + (why != nullptr ? why : "not found"));
    return;
  }
  bool complete = true;
  auto resolve = [&]<class Fn>(Fn& slot, const char* name) {
    // After the first missing function the rest are skipped, so the error names that one.
    if (!complete) return;
    slot = reinterpret_cast<Fn>(dlsym(handle, name));
    if (slot == nullptr) {
      complete = false;
      error_ = AppError::internal(prefix + "it has no function " + name);
    }
  };
  CurlApi& a = api_;
  resolve(a.global_init, "curl_global_init");
  resolve(a.version_info, "curl_version_info");
  resolve(a.easy_init, "curl_easy_init");
  resolve(a.easy_setopt, "curl_easy_setopt");
  resolve(a.easy_getinfo, "curl_easy_getinfo");
  resolve(a.easy_cleanup, "curl_easy_cleanup");
  resolve(a.easy_strerror, "curl_easy_strerror");
  resolve(a.easy_pause, "curl_easy_pause");
  resolve(a.multi_init, "curl_multi_init");
  resolve(a.multi_add_handle, "curl_multi_add_handle");
  resolve(a.multi_remove_handle, "curl_multi_remove_handle");
  resolve(a.multi_perform, "curl_multi_perform");
  resolve(a.multi_poll, "curl_multi_poll");
  resolve(a.multi_wakeup, "curl_multi_wakeup");
  resolve(a.multi_info_read, "curl_multi_info_read");
  resolve(a.multi_cleanup, "curl_multi_cleanup");
  resolve(a.multi_strerror, "curl_multi_strerror");
  resolve(a.slist_append, "curl_slist_append");
  resolve(a.slist_free_all, "curl_slist_free_all");
  resolve(a.url, "curl_url");
  resolve(a.url_set, "curl_url_set");
  resolve(a.url_get, "curl_url_get");
  resolve(a.url_cleanup, "curl_url_cleanup");
  resolve(a.url_strerror, "curl_url_strerror");
  resolve(a.free, "curl_free");
  if (!complete) return;

  // Linking used to refuse an older library; options the client sets need this version.
  const curl_version_info_data* version = a.version_info(CURLVERSION_NOW);
  // Both numbers hold major, minor and patch in a byte each (8.5.0 is 0x080500), so a plain
  // comparison orders versions.
  if (version == nullptr || version->version_num < LIBCURL_VERSION_NUM) {
    error_ = AppError::internal(prefix + "version " +
                                (version != nullptr ? version->version : std::string("unknown")) +
                                " is older than " + LIBCURL_VERSION);
    return;
  }
  if (CURLcode code = a.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    error_ = AppError::internal(prefix + a.easy_strerror(code));
  }
}

}  // namespace infra::http_client
