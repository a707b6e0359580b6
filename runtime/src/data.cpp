// Cartridge data loading: the host copies a file packed under "data/" to the end of the work RAM in
// use, and the loader then claims exactly that block.
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

constexpr char kDataPrefix[] = "data/";
constexpr size_t kDataPrefixLen = sizeof kDataPrefix - 1;
// The name runs from its field to byte 254 of the mailbox, NUL included.
constexpr size_t kNameLimit = QUARN_MAILBOX_TEXT_END - QUARN_FILE_MAILBOX_NAME;
constexpr uint8_t kRequestWaiting = 1;

}  // namespace

extern "C" void* qvn_data_load(const char* name, uint32_t* size) {
  using namespace qvn;
  if (size != nullptr) *size = 0;
  // The font ROM goes straight to the font slots at start-up; it is not the cartridge's to load.
  if (name == nullptr || !attached() || !sandbox_path_allowed(name) || strcmp(name, "font.rom") == 0) {
    return nullptr;
  }
  const size_t name_len = strlen(name);
  if (name_len > kNameLimit - kDataPrefixLen) return nullptr;

  uint8_t* box = views().data_file;
  char* text = reinterpret_cast<char*>(box + QUARN_FILE_MAILBOX_NAME);
  memcpy(text, kDataPrefix, kDataPrefixLen);
  memcpy(text + kDataPrefixLen, name, name_len + 1);
  box[QUARN_MAILBOX_TEXT_END] = 0;
  quarn_store_u32le(box + QUARN_FILE_MAILBOX_VALUE, qvn_memory_used());
  host_request(box, kRequestWaiting);

  // The host wrote the file at the WRAM use sent; nothing was reserved in between, so the
  // reservation returns that very block.
  const uint32_t count = quarn_load_u32le(box + QUARN_FILE_MAILBOX_VALUE);
  if (count == 0) return nullptr;
  void* block = qvn_memory_reserve(count);
  if (block != nullptr && size != nullptr) *size = count;
  return block;
}
