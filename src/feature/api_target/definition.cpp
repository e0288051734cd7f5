/*
 * Ties the keys of API targets, their endpoints, their list items and the legacy targets file to
 * struct members, and converts a legacy entry into a definition. The definition and summary
 * records use camel-case keys, the legacy ones snake-case. A legacy entry carries no id, so
 * from_legacy has to be given one.
 */
#include "feature/api_target/definition.h"

#include "infra/codec/record.h"

namespace feature::api_target {

namespace codec = infra::codec;

std::uint16_t default_expect_status() { return 200; }

const codec::Record<ApiEndpointDefinition>& ApiEndpointDefinition::record() {
  using E = ApiEndpointDefinition;
  // The three optional keys are written as null when none, so readers of the output find them
  // present either way.
  static const codec::Record<E> r{
      "ApiEndpointDefinition",
      {
          codec::required("method", &E::method),
          codec::required("path", &E::path),
          // As the publish parameter too, a null takes no default: it is a value of the wrong type.
          codec::null_refused(codec::defaulted("expectStatus", &E::expect_status)),
          codec::optional("body", &E::body, codec::Absent::write_null),
          codec::optional("description", &E::description, codec::Absent::write_null),
          codec::optional("notes", &E::notes, codec::Absent::write_null),
      }};
  return r;
}

const codec::Record<ApiTargetDefinition>& ApiTargetDefinition::record() {
  using T = ApiTargetDefinition;
  // The wrappers on headers each add a rule: defaulted lets the key be missing, null_refused
  // rejects an explicit null, and values_unquoted keeps the values out of parse errors. Removing
  // the outermost one could put a credential into an error message.
  static const codec::Record<T> r{
      "ApiTargetDefinition",
      {
          codec::required("id", &T::id),
          codec::required("name", &T::name),
          codec::required("baseUrl", &T::base_url),
          codec::optional("description", &T::description, codec::Absent::write_null),
          codec::optional("structureNotes", &T::structure_notes, codec::Absent::write_null),
          // Header values are credentials: a parse error names their type, never quotes them.
          codec::values_unquoted(codec::null_refused(codec::defaulted("headers", &T::headers))),
          codec::null_refused(codec::defaulted("allowRemote", &T::allow_remote)),
          codec::null_refused(codec::defaulted("endpoints", &T::endpoints)),
      }};
  return r;
}

const codec::Record<ApiTargetSummary>& ApiTargetSummary::record() {
  using S = ApiTargetSummary;
  // endpointCount and readOnly have no key in the definition's record, so whoever builds a summary
  // must supply them.
  static const codec::Record<S> r{
      "ApiTargetSummary",
      {
          codec::required("id", &S::id),
          codec::required("name", &S::name),
          codec::required("baseUrl", &S::base_url),
          codec::required("endpointCount", &S::endpoint_count),
          codec::required("readOnly", &S::read_only),
      }};
  return r;
}

const codec::Record<LegacyApiTargetEntry>& LegacyApiTargetEntry::record() {
  using L = LegacyApiTargetEntry;
  // Only base_url must be present. The defaulted keys here go without the null_refused wrapper
  // that the definition's record puts around the same three.
  static const codec::Record<L> r{
      "LegacyApiTargetEntry",
      {
          codec::required("base_url", &L::base_url),
          codec::optional("description", &L::description, codec::Absent::write_null),
          codec::defaulted("headers", &L::headers),
          codec::defaulted("allow_remote", &L::allow_remote),
          codec::defaulted("endpoints", &L::endpoints),
      }};
  return r;
}

const codec::Record<LegacyApiTargetsFile>& LegacyApiTargetsFile::record() {
  // A file without "targets" is a decode error, not an empty set of targets.
  static const codec::Record<LegacyApiTargetsFile> r{
      "LegacyApiTargetsFile", {codec::required("targets", &LegacyApiTargetsFile::targets)}};
  return r;
}

// Takes the entry by value so its strings and collections can be moved out instead of copied; a
// caller that is done with its entry can move it in. The id also serves as the name: "shop" gives
// a target with both id and name "shop". The legacy record has no structure notes, so that member
// keeps its initial value. Nothing is checked here, and the id is used exactly as passed.
ApiTargetDefinition from_legacy(const std::string& id, LegacyApiTargetEntry entry) {
  ApiTargetDefinition target;
  target.id = id;
  target.name = id;
  target.base_url = std::move(entry.base_url);
  target.description = std::move(entry.description);
  target.headers = std::move(entry.headers);
  target.allow_remote = entry.allow_remote;
  target.endpoints = std::move(entry.endpoints);
  return target;
}

}  // namespace feature::api_target
