// Raw bytes as the bridge's input buffer, into both entry points of the C ABI.
// A buffer the decoder refuses must be answered VANTEL_MALFORMED_INPUT; any
// other buffer must expand, and its item must survive the round trip.
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantel;
  wire::Input in;
  std::string error;
  bool valid = wire::decode_input(data, size, in, error);
  if (!valid) {
    for (fuzz::Entry entry : {&vantel_expand, &vantel_roundtrip}) {
      fuzz::Answer a = fuzz::call(entry, data, size);
      if (a.code != VANTEL_MALFORMED_INPUT) {
        fuzz::finding("malformed input", "code " + std::to_string(a.code) + " for a buffer refused with: " + error);
      }
    }
    return 0;
  }
  fuzz::check_answers(fuzz::expand_and_round_trip(std::vector<uint8_t>(data, data + size)), in);
  return 0;
}
