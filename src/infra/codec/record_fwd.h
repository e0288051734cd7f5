#pragma once
// The codec's record types declared, for a header that only names its records
// (`static const codec::Record<X>& record();`) and so need not compile the codec. Whatever
// declares a record's fields, reads or writes one includes record.h.

namespace infra::codec {

template <class T, class Enable = void>
struct Codec;  // not a field type

template <class T>
class Record;
class AnyRecord;

}  // namespace infra::codec
