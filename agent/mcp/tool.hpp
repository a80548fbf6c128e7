// Typed tools on the JSON-RPC layer: the published schemas of argument and result records
// (generated once per record from its declaration), and the route that decodes a call's
// arguments into the record and runs the tool's operation as work on the pool.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>

#include "agent/mcp/service.hpp"
#include "core/error.hpp"
#include "core/records.hpp"

namespace vintrel_agent::mcp {

/// What a tool operation returns: its result record or a refusal sentence for the agent.
template <class R>
using Outcome = vintrel_core::error::ReasonResult<R>;

/// How argument records read: unknown keys are skipped.
const vintrel_core::records::Mode& args_mode();

/// The schema of `codec` as published: draft 2020-12 "$schema", "$defs" at the root, without
/// the root "title" and "description".
Value published_schema(const vintrel_core::records::Codec& codec);

/// The input schema of the tools that take no arguments: {"type": "object", "properties": {}}.
const std::shared_ptr<const Value>& no_arguments_schema();

/// The input schema of argument record A, generated once. A root that is not of type "object"
/// stops the process ("Invalid input schema for `A`: …").
template <class A>
const std::shared_ptr<const Value>& input_schema_of() {
  static const std::shared_ptr<const Value> s = [] {
    Value v = published_schema(vintrel_core::records::codec_of<A>());
    if (!v.is_object() || v.value("type", Value()) != "object") {
      std::fprintf(stderr, "Invalid input schema for `%s`: the root type is not \"object\"\n", typeid(A).name());
      std::abort();
    }
    return std::make_shared<const Value>(std::move(v));
  }();
  return s;
}

/// The output schema of result record R, generated once.
template <class R>
const std::shared_ptr<const Value>& output_schema_of() {
  static const std::shared_ptr<const Value> s =
      std::make_shared<const Value>(published_schema(vintrel_core::records::codec_of<R>()));
  return s;
}

/// "failed to deserialize parameters: {}" for a reading fault.
RpcError bad_arguments(const std::string& message);

/// The structured value of a result record, through its own writer.
template <class R>
ToolOutcome to_outcome(Outcome<R> out) {
  if (!out) return ToolOutcome::refusal(std::move(out).error());
  return ToolOutcome::result(vintrel_core::records::write(out.value()));
}

/// The refusal of every call when the store's run folder is gone (a store that knows one,
/// `run_folder_gone`); none otherwise.
template <class S>
std::optional<std::string> refused_by_folder(const S& store) {
  if constexpr (requires { store.run_folder_gone(); }) return store.run_folder_gone();
  else return std::nullopt;
}

/// The route of a tool with argument record A: decodes the arguments (a fault answers -32602),
/// then runs `op` on a further reference to the store, unless its run folder is gone.
template <class A, class R, class S>
Route route(std::shared_ptr<S> store, std::function<Outcome<R>(S&, A)> op) {
  return [store = std::move(store), op = std::move(op)](Value arguments) -> std::variant<RpcError, Work> {
    auto decoded = vintrel_core::records::read<A>(std::move(arguments), args_mode());
    if (!decoded) return bad_arguments(decoded.error().message);
    auto args = std::make_shared<A>(std::move(decoded).value());
    return Work([store, op, args] {
      if (auto gone = refused_by_folder(*store)) return ToolOutcome::refusal(std::move(*gone));
      return to_outcome<R>(op(*store, std::move(*args)));
    });
  };
}

/// The route of a tool without arguments: whatever the call carries is ignored; as `route`
/// otherwise.
template <class R, class S>
Route route_without_args(std::shared_ptr<S> store, std::function<Outcome<R>(S&)> op) {
  return [store = std::move(store), op = std::move(op)](Value) -> std::variant<RpcError, Work> {
    return Work([store, op] {
      if (auto gone = refused_by_folder(*store)) return ToolOutcome::refusal(std::move(*gone));
      return to_outcome<R>(op(*store));
    });
  };
}

}  // namespace vintrel_agent::mcp
