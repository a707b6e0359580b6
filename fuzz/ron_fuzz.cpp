// The RON reader on arbitrary text: never crashes, respects its nesting limit, and whatever it accepts is
// written back to text that reads to the same value. The record decoders run on the same input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn/project_config.h"
#include "quarn/publish_record.h"
#include "quarn/ron.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quarn::RonResult<quarn::RonDocument> doc = quarn::parse_ron(text);
  if (doc) {
    const std::string written = quarn::write_ron(doc.value->root);
    const quarn::RonResult<quarn::RonDocument> again = quarn::parse_ron(written);
    if (!again || quarn::write_ron(again.value->root) != written) std::abort();
  }
  (void)quarn::parse_project_config(text);
  (void)quarn::parse_publish_record(text);
  return 0;
}
