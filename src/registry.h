#pragma once
// The command and type registry: one static description of the 29 commands and the records they exchange. The
// dispatcher reads arguments from it and the bindings generator writes the front end's module from it, so the two
// cannot drift apart.
//
// Wire types are written in a small notation: string, bool, i64, u32, u16, JsonValue, map<T>, a type name, T[] for a
// list, a trailing ? for "or null" and null for the empty result (for example "ProductHit?", "JsonValue[][]", "map<JsonValue>").
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pos {

struct MemberDesc {
    std::string_view name;
    std::string_view type;
    bool may_be_absent = false;
    std::string_view doc = {};
};

struct VariantDesc {
    std::string_view tag;
    std::vector<MemberDesc> members;
};

struct TypeDesc {
    enum class Kind { Record, TaggedUnion, StringUnion, AnyJson };
    std::string_view name;
    Kind kind = Kind::Record;
    std::string_view module;  // "application commands", "core store", ...
    std::string_view doc;
    std::vector<MemberDesc> members;    // records
    std::string_view tag;               // tagged unions: the member naming the variant
    std::vector<VariantDesc> variants;  // tagged unions
    std::vector<std::string_view> strings;  // unions of strings
};

struct ArgDesc {
    std::string_view name;  // snake_case; travels as camelCase
    std::string_view type;
};

// Where a command runs: to completion on the user-interface thread, or as a task of the async run time, on its worker
// threads or, for work that blocks, on its blocking pool.
enum class RunsOn { UiThread, AsyncRuntime, BlockingPool };

struct CommandDesc {
    std::string_view name;
    std::vector<ArgDesc> args;
    std::string_view result;  // empty: the command answers nothing
    bool fallible = true;     // false: no CmdError branch
    RunsOn runs_on = RunsOn::UiThread;
    std::string_view doc;
};

struct Registry {
    std::vector<CommandDesc> commands;  // in registration order
    std::vector<TypeDesc> types;        // in first-registration order
    const CommandDesc* command(std::string_view name) const;
    const TypeDesc* type(std::string_view name) const;
};

const Registry& build_ipc_registry();

// Parsed wire type.
struct WireType {
    enum class Base { Null, String, Bool, I64, U32, U16, AnyJson, Map, Named };
    Base base = Base::AnyJson;
    std::string name;                   // Named
    std::vector<WireType> inner;        // Map: the value type
    int list_depth = 0;
    bool nullable = false;
};
WireType parse_wire_type(std::string_view text);

std::string camel_case(std::string_view snake);

}  // namespace pos

#include <expected>

#include <nlohmann/json.hpp>

namespace pos {

// Reads a command's arguments (camelCase keys) into an object keyed by the snake_case names, with every value
// checked against its wire type: a missing nullable member reads as null, a member that may be absent as its default,
// unknown members are dropped. A failure is the shell's own refusal text. The values are moved, not copied, out of
// `args`.
std::expected<nlohmann::json, std::string> decode_args(const Registry& registry, const CommandDesc& command,
                                                       nlohmann::json args);

// Checks one value against a wire type; the error is the reader's description of the problem.
std::expected<nlohmann::json, std::string> decode_value(const Registry& registry, const WireType& type,
                                                        nlohmann::json value);

}  // namespace pos
