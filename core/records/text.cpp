// Reading typed records straight from JSON text: records, lists and vocabularies walk the text
// through a cursor, so that keys given twice are seen, the first fault in document order is the
// one reported, and every fault carries the cursor's line and column. Other kinds read their
// value whole, then through their value reader.
#include <string>
#include <vector>

#include "core/records.hpp"

namespace vintrel_core::records {

namespace {

using Kind = json::Cursor::Kind;

// Fails with `message` placed where the cursor stands.
TextResult fault(const json::Cursor& c, std::string message) { return c.error(std::move(message)); }

// Reads one field's value: null for an optional field is its absence.
TextResult read_field_text(json::Cursor& c, const Field& f, void* out, const Mode& mode) {
  VINTREL_TRY(Kind k, c.peek());
  if (k == Kind::Null && f.presence == Presence::Optional) {
    if (auto r = c.skip(); !r.ok()) return std::move(r).error();
    f.access.reset(out);
    return {};
  }
  return f.codec->read_text(c, f.access.emplace(out), mode);
}

}  // namespace

TextResult read_text_into(json::Cursor& c, const Codec& codec, void* out, const Mode& mode) {
  return codec.read_text(c, out, mode);
}

TextResult Codec::read_text(json::Cursor& c, void* out, const Mode& mode) const {
  VINTREL_TRY(Value v, c.value());
  if (auto e = read_owned(v, out, mode)) return fault(c, std::move(*e));
  return {};
}

TextResult RecordDesc::read_text(json::Cursor& c, void* out, const Mode& mode) const {
  VINTREL_TRY(Kind k, c.peek());
  const std::size_t n = fields_.size();
  if (k == Kind::Object) {
    if (auto r = c.begin_object(); !r.ok()) return std::move(r).error();
    std::vector<char> seen(n, 0);
    while (true) {
      VINTREL_TRY(auto key, c.next_key());
      if (!key) break;
      std::size_t idx = n;
      for (std::size_t i = 0; i < n; ++i)
        if (keys_[i] == *key) {
          idx = i;
          break;
        }
      if (idx == n) {
        if (mode.unknown_keys == UnknownKeys::Refuse) return fault(c, unknown_field(*key, keys_));
        if (auto r = c.skip(); !r.ok()) return std::move(r).error();
        continue;
      }
      if (seen[idx]) return fault(c, duplicate_field(*key));
      seen[idx] = 1;
      if (auto r = read_field_text(c, fields_[idx], out, mode); !r.ok()) return r;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i])
        if (auto e = settle_absent(fields_[i], out, mode)) return fault(c, std::move(*e));
    return {};
  }
  if (k == Kind::Array) {
    if (auto r = c.begin_array(); !r.ok()) return std::move(r).error();
    bool open = true;  // the closing bracket is not consumed yet
    for (std::size_t i = 0; i < n; ++i) {
      const Field& f = fields_[i];
      if (open) {
        VINTREL_TRY(bool more, c.next_element());
        open = more;
        if (more) {
          if (auto r = read_field_text(c, f, out, mode); !r.ok()) return r;
          continue;
        }
      }
      if (f.presence == Presence::Required || f.needs_element) return fault(c, short_array_text(i, mode));
      if (f.presence != Presence::Defaulted && mode.trailing_optionals == TrailingOptionals::MustBeGiven)
        return fault(c, short_array_text(i, mode));
      if (auto e = settle_absent(f, out, mode)) return fault(c, std::move(*e));
    }
    if (open) {
      // A value after the last position: the text holds more than the record.
      VINTREL_TRY(bool more, c.next_element());
      if (more) return fault(c, "trailing characters");
    }
    return {};
  }
  VINTREL_TRY(Value v, c.value());
  return fault(c, invalid_type(v, expecting_, mode));
}

namespace detail {

TextResult ListCodec::read_text(json::Cursor& c, void* out, const Mode& mode) const {
  VINTREL_TRY(Kind k, c.peek());
  if (k != Kind::Array) {
    VINTREL_TRY(Value v, c.value());
    return fault(c, invalid_type(v, expecting(), mode));
  }
  if (auto r = c.begin_array(); !r.ok()) return std::move(r).error();
  ops_.restart(out, 0);
  while (true) {
    VINTREL_TRY(bool more, c.next_element());
    if (!more) break;
    if (auto r = elem_->read_text(c, ops_.append(out), mode); !r.ok()) return r;
  }
  return {};
}

TextResult EnumCodec::read_text(json::Cursor& c, void* out, const Mode& mode) const {
  VINTREL_TRY(Kind k, c.peek());
  if (k == Kind::String) {
    VINTREL_TRY(Value v, c.value());
    std::size_t i = 0;
    if (auto e = desc_.read_index(v, i, mode)) return fault(c, std::move(*e));
    ops_.set(out, i);
    return {};
  }
  if (k != Kind::Object) {
    if (desc_.accepts_index && k == Kind::Number) return Codec::read_text(c, out, mode);
    // Placed where the value that is not a name ends.
    if (auto r = c.skip(); !r.ok()) return std::move(r).error();
    return fault(c, "expected value");
  }
  // The one-key object form: the name as key, a unit value, and nothing after it.
  if (auto r = c.begin_object(); !r.ok()) return std::move(r).error();
  VINTREL_TRY(auto key, c.next_key());
  if (!key) return fault(c, "expected value");
  std::size_t i = 0;
  if (auto e = desc_.read_index(Value(*key), i, mode)) return fault(c, std::move(*e));
  VINTREL_TRY(Value unit, c.value());
  const bool unit_ok =
      unit.is_null() || (desc_.unit_form == EnumDesc::UnitForm::NullOrEmptyObject && unit.is_object() && unit.empty());
  if (!unit_ok) return fault(c, invalid_type(unit, "unit", mode));
  VINTREL_TRY(auto second, c.next_key());
  if (second) return fault(c, "expected value");
  ops_.set(out, i);
  return {};
}

}  // namespace detail

}  // namespace vintrel_core::records
