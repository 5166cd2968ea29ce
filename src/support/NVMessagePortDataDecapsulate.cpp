#include "support/NVMessagePortDataDecapsulate.h"

#include <cstring>

bool NVMessagePortDataDecapsulate(std::string_view message, NVMessagePortHeader* header) {
  if (message.size() < kNVMessagePortHeaderSize) return false;
  uint32_t fields[4];
  memcpy(fields, message.data(), sizeof fields);
  // Compare without adding to the declared size, which may be anything up to 4 GiB.
  if (fields[3] > message.size() - kNVMessagePortHeaderSize) return false;
  header->sender = fields[0];
  header->receiver = fields[1];
  header->command = fields[2];
  header->dataSize = fields[3];
  header->data.assign(message.substr(kNVMessagePortHeaderSize, fields[3]));
  return true;
}
