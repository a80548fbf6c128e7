// A record codec that leaves out false flags and empty lists when it writes, the way the review
// journals write their lines; reading is the declared record's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace vintrel_core::review::detail {

class SparseRecord final : public records::Codec {
 public:
  /// `omitted`: keys left out when their value is `false` or an empty array.
  SparseRecord(records::RecordDesc desc, std::vector<std::string> omitted)
      : desc_(std::move(desc)), omitted_(std::move(omitted)) {}
  records::Outcome read(const json::Value& v, void* out, const records::Mode& m) const override {
    return desc_.read(v, out, m);
  }
  records::Outcome read_owned(json::Value& v, void* out, const records::Mode& m) const override {
    return desc_.read_owned(v, out, m);
  }
  json::Value write(const void* in) const override {
    json::Value o = desc_.write(in);
    for (const auto& k : omitted_) {
      auto it = o.find(k);
      if (it == o.end()) continue;
      if ((it->is_boolean() && !it->get<bool>()) || (it->is_array() && it->empty())) o.erase(it);
    }
    return o;
  }
  void write_compact(const void* in, std::string& out) const override { json::write_compact(out, write(in)); }
  std::string expecting() const override { return desc_.expecting(); }
  json::Value schema(json::Value& defs) const override { return desc_.schema(defs); }
  const records::RecordDesc& desc() const { return desc_; }

 private:
  records::RecordDesc desc_;
  std::vector<std::string> omitted_;
};

}  // namespace vintrel_core::review::detail
