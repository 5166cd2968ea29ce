// A property-list value: null, boolean, integer, real, string, data, date, array or dictionary.
//
// Values are cheap to copy: strings and data are shared immutable buffers, arrays and
// dictionaries are shared and copied on the first write through a mutable accessor. Equality
// is deep. Dictionaries keep their keys in insertion order.
//
// Thread-safety: a const Value may be read from several threads at once; writing through
// mutableArray()/mutableDictionary() needs exclusive access to that Value object only.
#ifndef TIDEMARK_SUPPORT_VALUE_H_
#define TIDEMARK_SUPPORT_VALUE_H_

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace tdm {

class Value;
class Dictionary;
using Array = std::vector<Value>;

// Raw bytes, kept apart from text so that the property-list writers can tell them apart.
struct Data {
  std::string bytes;
  bool operator==(const Data&) const = default;
};

// Seconds since 2001-01-01 00:00:00 UTC ("absolute time").
struct Date {
  double seconds = 0;
  static constexpr double kUnixEpochOffset = 978307200.0;
  static Date fromUnix(double unixSeconds) { return Date{unixSeconds - kUnixEpochOffset}; }
  static Date now();
  double toUnix() const { return seconds + kUnixEpochOffset; }
  bool operator==(const Date&) const = default;
  auto operator<=>(const Date&) const = default;
};

class Value {
 public:
  enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::make_shared<const std::string>(s)) {}
  Value(std::string_view s) : v_(std::make_shared<const std::string>(s)) {}
  Value(std::string s) : v_(std::make_shared<const std::string>(std::move(s))) {}
  Value(Data d) : v_(std::make_shared<const tdm::Data>(std::move(d))) {}
  Value(tdm::Date d) : v_(d) {}
  Value(Array a);
  Value(Dictionary d);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const { return isInteger() || isReal() || isBool(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Lenient accessors: numbers convert between each other and to booleans; anything of the
  // wrong type gives the fallback.
  bool asBool(bool fallback = false) const;
  int64_t asInt(int64_t fallback = 0) const;
  double asDouble(double fallback = 0) const;
  const std::string& asString() const;  // empty when not a string
  std::string asString(std::string_view fallback) const;
  const std::string& asData() const;  // bytes; empty when not data
  tdm::Date asDate(tdm::Date fallback = {}) const;
  const Array& asArray() const;            // empty when not an array
  const Dictionary& asDictionary() const;  // empty when not a dictionary

  // Copy-on-write access; turns a value of another type into an empty array or dictionary.
  Array& mutableArray();
  Dictionary& mutableDictionary();

  // Dictionary shortcuts: a missing key or a non-dictionary gives null.
  const Value& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
  // Array shortcut: out of range gives null.
  const Value& at(size_t index) const;
  size_t size() const;  // elements of an array or dictionary, 0 otherwise

  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

  // A readable, indented, deterministic form for logs and test failures.
  std::string debugString() const;

 private:
  using Storage = std::variant<std::monostate, bool, int64_t, double,
                               std::shared_ptr<const std::string>, std::shared_ptr<const tdm::Data>,
                               tdm::Date, std::shared_ptr<Array>, std::shared_ptr<Dictionary>>;
  Storage v_;
};

// String-keyed map that keeps insertion order. Lookups are linear for small maps and go
// through a hash index once the map grows.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  const Value& get(std::string_view key) const;  // null when missing
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the value of an existing key in place (its position is kept) or appends.
  void set(std::string_view key, Value value);
  bool remove(std::string_view key);
  void clear();

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<Entry>::const_iterator end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

  // Order-insensitive equality: two dictionaries with the same pairs are equal.
  bool operator==(const Dictionary& other) const;

 private:
  static constexpr size_t kIndexThreshold = 16;
  ptrdiff_t indexOf(std::string_view key) const;
  void rebuildIndex();

  std::vector<Entry> entries_;
  // Hash of a key to its position; kept up to date on every write once the map is large, so
  // that reads never modify anything.
  std::unordered_multimap<size_t, size_t> index_;
};

// Prints debugString(); lets test frameworks show values.
std::ostream& operator<<(std::ostream& out, const Value& value);

}  // namespace tdm

#endif  // TIDEMARK_SUPPORT_VALUE_H_
