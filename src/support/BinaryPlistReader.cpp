/*
 * Parses binary property lists into Value trees; readBinary() builds a fresh BinaryReader for each
 * document and calls read() once. read() checks the 32-byte trailer, then object() walks from the
 * root reference. It keeps one Slot per object: a repeated reference reuses the decoded value, and
 * a reference back into the current path is refused as a cycle. Each reuse adds the object's
 * subtree size to a running total capped by maxExpandedNodes. decode() turns one object's marker
 * and bytes into a Value, recursing through object() for members.
 */
#include "support/PlistReaders.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "support/Utf.h"

namespace tdm::plist {

namespace {

// Reads "bplist00" documents. Every offset, count and reference is checked against the data
// before use, nesting and reference cycles are refused, and objects referenced more than once
// are decoded once and shared, with a cap on the size of the tree they expand to.
class BinaryReader {
 public:
  BinaryReader(std::string_view data, uint64_t maxExpandedNodes)
      : data_(data), maxExpandedNodes_(maxExpandedNodes) {}

  std::optional<Value> read(std::string* error) {
    if (data_.size() < 8 + 32 || data_.substr(0, 6) != "bplist") {
      return fail(error, "binary property list too short");
    }
    // Trailer layout: byte 6 is the width of each offset-table entry and byte 7 the width of each
    // object reference. Three big-endian 8-byte fields follow: object count, root reference and
    // offset-table position.
    const uint8_t* trailer = bytes() + data_.size() - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    numObjects_ = be(trailer + 8, 8);
    uint64_t root = be(trailer + 16, 8);
    offsetTable_ = be(trailer + 24, 8);
    // Objects must lie before the offset table, and every later bound check uses this end, so no
    // object may run into the table or the trailer.
    objectsEnd_ = offsetTable_;
    // The last test keeps the whole offset table in front of the trailer without multiplying: with
    // 100 bytes, the table at 60 and 2-byte offsets, (100 - 32 - 60) / 2 = 4 objects at most.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || numObjects_ == 0 ||
        root >= numObjects_ || offsetTable_ < 9 || offsetTable_ > data_.size() - 32 ||
        numObjects_ > (data_.size() - 32 - offsetTable_) / offsetSize_) {
      return fail(error, "binary property list trailer is invalid");
    }
    state_.assign(numObjects_, Slot{});
    auto value = object(root, 0);
    if (!value) return fail(error, reason_);
    return value;
  }

 private:
  struct Slot {
    uint8_t state = 0;  // 0 not read, 1 being read (on the current path), 2 read
    // How many nodes the object's decoded subtree counts for, itself included; this is added again
    // at each later reference.
    uint64_t weight = 0;
    Value value;
  };

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data_.data()); }

  static uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++)
      v = (v << 8) | p[i];
    return v;
  }

  std::optional<Value> fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  }

  std::nullopt_t bad(const char* why) {
    reason_ = why;
    return std::nullopt;
  }

  // Reads the count that follows a marker; advances pos.
  bool count(uint8_t marker, uint64_t* pos, uint64_t* n) {
    *n = marker & 0x0F;
    // A low nibble below 15 is the count itself. 15 means an integer object follows with the real
    // count: 0x5F 0x10 0x14 is a string of 20 bytes.
    if (*n != 0x0F) return true;
    if (*pos >= objectsEnd_) return false;
    uint8_t intMarker = bytes()[*pos];
    if ((intMarker >> 4) != 0x1) return false;
    uint64_t size = uint64_t{1} << (intMarker & 0x0F);
    // Only 1-, 2-, 4- or 8-byte counts are read, and the count's own bytes must end before the
    // offset table.
    if (size > 8 || *pos + 1 + size > objectsEnd_) return false;
    *n = be(bytes() + *pos + 1, size);
    *pos += 1 + size;
    return true;
  }

  bool fits(uint64_t pos, uint64_t n, uint64_t unit) const {
    // Dividing instead of multiplying n by unit keeps a huge count from overflowing. pos never
    // exceeds objectsEnd_ in any caller, so the subtraction does not wrap.
    return n <= (objectsEnd_ - pos) / unit;
  }

  std::optional<Value> object(uint64_t ref, int depth) {
    if (ref >= numObjects_) return bad("binary property list object reference out of range");
    Slot& slot = state_[ref];
    if (slot.state == 2) {
      // For example, an array referenced twice whose subtree weighs 3 adds 3 here on its second
      // reference, as if it were copied out in full.
      expanded_ += slot.weight;
      if (expanded_ > maxExpandedNodes_) return bad("binary property list expands too far");
      return slot.value;
    }
    if (slot.state == 1) return bad("binary property list contains a cycle");
    if (depth > kMaxDepth) return bad("binary property list nested too deeply");
    uint64_t before = expanded_;
    slot.state = 1;
    // While decode() runs, any reference back to ref meets state 1 above and fails as a cycle.
    auto value = decode(ref, depth);
    if (!value) return std::nullopt;
    Slot& done = state_[ref];
    done.state = 2;
    // The weight is the nodes counted while decoding children, plus one for the object itself: an
    // array of two strings gets weight 3.
    done.weight = expanded_ - before + 1;
    done.value = *value;
    if (++expanded_ > maxExpandedNodes_) return bad("binary property list expands too far");
    return value;
  }

  std::optional<Value> decode(uint64_t ref, int depth) {
    // The offset table lies wholly before the trailer and ref is below numObjects_, so this entry
    // is inside the data.
    uint64_t offset = be(bytes() + offsetTable_ + ref * offsetSize_, offsetSize_);
    if (offset < 8 || offset >= objectsEnd_) return bad("binary property list offset invalid");
    uint8_t marker = bytes()[offset];
    uint64_t pos = offset + 1;
    uint64_t n = 0;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) return Value(false);
        if (marker == 0x09) return Value(true);
        return bad("binary property list holds an unsupported object");
      case 0x1: {  // integer of 1, 2, 4, 8 or 16 bytes (the low 8 of 16 are kept)
        uint64_t size = uint64_t{1} << (marker & 0x0F);
        if (size > 16 || !fits(pos, size, 1)) return bad("binary property list integer invalid");
        uint64_t v = size == 16 ? be(bytes() + pos + 8, 8) : be(bytes() + pos, size);
        return Value(static_cast<int64_t>(v));
      }
      case 0x2: {
        uint64_t size = uint64_t{1} << (marker & 0x0F);
        if ((size != 4 && size != 8) || !fits(pos, size, 1)) {
          return bad("binary property list real invalid");
        }
        uint64_t raw = be(bytes() + pos, size);
        if (size == 4) {
          float f;
          auto r32 = static_cast<uint32_t>(raw);
          memcpy(&f, &r32, 4);
          return Value(static_cast<double>(f));
        }
        double d;
        memcpy(&d, &raw, 8);
        return Value(d);
      }
      case 0x3: {
        // Only the 8-byte form 0x33 is taken: seconds as a big-endian double whose bits are
        // reinterpreted, not converted.
        if (marker != 0x33 || !fits(pos, 8, 1)) return bad("binary property list date invalid");
        uint64_t raw = be(bytes() + pos, 8);
        double d;
        memcpy(&d, &raw, 8);
        // A date that is not a number or infinite names no moment: every later use of it
        // (comparisons, calendar steps, conversion to whole seconds) would go wrong.
        if (!std::isfinite(d)) return bad("binary property list date invalid");
        return Value(Date{d});
      }
      case 0x4:
        if (!count(marker, &pos, &n) || !fits(pos, n, 1)) {
          return bad("binary property list data runs past the end");
        }
        return Value(Data{std::string(data_.substr(pos, n))});
      case 0x5:
        if (!count(marker, &pos, &n) || !fits(pos, n, 1)) {
          return bad("binary property list string runs past the end");
        }
        return Value(std::string(data_.substr(pos, n)));
      case 0x6: {
        if (!count(marker, &pos, &n) || !fits(pos, n, 2)) {
          return bad("binary property list string runs past the end");
        }
        // n counts 16-bit big-endian code units, so the string takes 2n bytes.
        std::u16string units(n, u'\0');
        for (uint64_t i = 0; i < n; i++) {
          units[i] = static_cast<char16_t>(be(bytes() + pos + 2 * i, 2));
        }
        return Value(unescapeNameBytes(utf16ToUtf8(units)));
      }
      case 0x8: {  // UID: an integer of 1 to 8 bytes
        // The low nibble is the byte count minus one. UIDs come out as plain integers,
        // indistinguishable from integer objects.
        uint64_t size = (marker & 0x0F) + 1u;
        if (size > 8 || !fits(pos, size, 1)) return bad("binary property list uid invalid");
        return Value(static_cast<int64_t>(be(bytes() + pos, size)));
      }
      case 0xA:
      // Sets (0xC) are read as arrays, with their members in stored order.
      case 0xC: {
        if (!count(marker, &pos, &n) || !fits(pos, n, refSize_)) {
          return bad("binary property list array larger than the data");
        }
        Array array;
        array.reserve(n);
        for (uint64_t i = 0; i < n; i++) {
          auto item = object(be(bytes() + pos + i * refSize_, refSize_), depth + 1);
          if (!item) return std::nullopt;
          array.push_back(std::move(*item));
        }
        return Value(std::move(array));
      }
      case 0xD: {
        // The first n references are keys and the next n are the values. n > UINT64_MAX / 2 is
        // refused first so that 2 * n cannot wrap.
        if (!count(marker, &pos, &n) || n > UINT64_MAX / 2 || !fits(pos, 2 * n, refSize_)) {
          return bad("binary property list dictionary larger than the data");
        }
        Dictionary dict;
        for (uint64_t i = 0; i < n; i++) {
          auto key = object(be(bytes() + pos + i * refSize_, refSize_), depth + 1);
          if (!key) return std::nullopt;
          if (!key->isString()) return bad("binary property list key is not a string");
          // Keys end up in C strings (paths, libplist); one with a NUL would be cut short.
          if (key->asString().find('\0') != std::string::npos) {
            return bad("binary property list key holds a NUL byte");
          }
          auto item = object(be(bytes() + pos + (n + i) * refSize_, refSize_), depth + 1);
          if (!item) return std::nullopt;
          dict.set(key->asString(), std::move(*item));
        }
        return Value(std::move(dict));
      }
      default:
        return bad("binary property list holds an unsupported object");
    }
  }

  std::string_view data_;
  size_t offsetSize_ = 0, refSize_ = 0;
  uint64_t numObjects_ = 0, offsetTable_ = 0, objectsEnd_ = 0;
  uint64_t maxExpandedNodes_;
  uint64_t expanded_ = 0;
  std::vector<Slot> state_;
  std::string reason_;
};

}  // namespace

std::optional<Value> readBinary(std::string_view data, const ReadLimits& limits,
                                std::string* error) {
  return BinaryReader(data, limits.maxExpandedNodes).read(error);
}

}  // namespace tdm::plist
