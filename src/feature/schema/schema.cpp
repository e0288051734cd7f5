/*
 * Ties the JSON keys of the schema types to their members through record descriptors. Plain
 * members use the codec's own field handling, while the two times go through ZuluTimeOps. Each
 * descriptor is built on the first call of its record() and shared by later calls.
 */
#include "feature/schema/schema.h"

#include <memory>

#include "infra/codec/record.h"

namespace feature::schema {

namespace codec = infra::codec;
using infra::Status;
using infra::ok_status;

namespace {

// A time field written as RFC 3339 in UTC with the letter Z, read with any offset.
class ZuluTimeOps final : public codec::FieldOps<SchemaRecord> {
 public:
  explicit ZuluTimeOps(codec::TimePoint SchemaRecord::*member) : member_(member) {}

  Status decode(codec::DecodeContext& ctx, codec::Handle n, SchemaRecord& obj) const override {
    auto text = ctx.in.text(n);
    // A value that is not a string and a string that is not a time give different errors. The
    // member is set only after both checks, so a failed read leaves it as it was.
    if (!text) return ctx.invalid_type(n, "a string");
    auto time = codec::parse_rfc3339(*text);
    if (!time.ok()) return ctx.invalid_value(n, "an RFC 3339 date and time");
    obj.*member_ = *time;
    return ok_status();
  }
  // A time point has no empty state, so there is always something to write.
  bool has_value(const SchemaRecord&) const override { return true; }
  nlohmann::json encode_json(const SchemaRecord& obj) const override {
    // A time read as 12:00+02:00 is written as 10:00 with Z; the offset it came with is not kept.
    return codec::format_rfc3339_z(obj.*member_);
  }
  // Must give the same text as encode_json, or the two JSON forms would differ.
  nlohmann::ordered_json encode_ordered(const SchemaRecord& obj) const override {
    return codec::format_rfc3339_z(obj.*member_);
  }
  nlohmann::ordered_json schema(codec::SchemaDefs&) const override {
    nlohmann::ordered_json out = codec::type_schema("string");
    out["format"] = "date-time";
    return out;
  }

 private:
  codec::TimePoint SchemaRecord::*member_;
};

codec::Field<SchemaRecord> zulu_time(std::string key, codec::TimePoint SchemaRecord::*member) {
  return {std::move(key), codec::Presence::required, codec::Absent::omit,
          std::make_shared<ZuluTimeOps>(member)};
}

}  // namespace

const codec::Record<SchemaRecord>& SchemaRecord::record() {
  static const codec::Record<SchemaRecord> r{"SchemaRecord", {
      codec::required("id", &SchemaRecord::id),
      codec::required("kind", &SchemaRecord::kind),
      codec::required("name", &SchemaRecord::name),
      codec::required("data", &SchemaRecord::data),
      zulu_time("created_at", &SchemaRecord::created_at),
      zulu_time("updated_at", &SchemaRecord::updated_at),
  }};
  return r;
}

const codec::Record<CreateSchemaInput>& CreateSchemaInput::record() {
  // The order of the fields matters: an array of three values is read as kind, name, data, so
  // moving a line would change what such input means.
  static const codec::Record<CreateSchemaInput> r{"CreateSchemaInput", {
      codec::required("kind", &CreateSchemaInput::kind),
      codec::required("name", &CreateSchemaInput::name),
      codec::required("data", &CreateSchemaInput::data),
  }};
  return r;
}

}  // namespace feature::schema
