// typegen: writes the front end's typed command bindings from the command registry.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "src/registry.h"

namespace {

namespace fs = std::filesystem;
using pos::CommandDesc;
using pos::MemberDesc;
using pos::TypeDesc;
using pos::WireType;

// Relative to the front end's source folder.
constexpr const char* kDefaultOutput = "../src/shared/shell/bindings.ts";

// Turns a parsed wire type into TypeScript source text. Only a map recurses, through its first
// inner type, and at(0) throws if that is missing. For a map, list depth and nullability are then
// applied to the whole Partial<...>, not to its values.
std::string ts_type(const WireType& t) {
    std::string base;
    switch (t.base) {
        case WireType::Base::Null: base = "null"; break;
        case WireType::Base::String: base = "string"; break;
        case WireType::Base::Bool: base = "boolean"; break;
        case WireType::Base::I64:
        case WireType::Base::U32:
        case WireType::Base::U16: base = "number"; break;
        case WireType::Base::AnyJson: base = "JsonValue"; break;
        // Partial makes every lookup possibly undefined, so callers have to handle a missing key.
        case WireType::Base::Map: base = "Partial<{ [key in string]: " + ts_type(t.inner.at(0)) + " }>"; break;
        case WireType::Base::Named: base = t.name; break;
    }
    // The brackets go on before the null, because in TypeScript [] binds tighter than |. A U32
    // with list_depth 2 and nullable set gives "number[][] | null": the outer list may be null,
    // its elements may not.
    for (int i = 0; i < t.list_depth; ++i) base += "[]";
    if (t.nullable) base += " | null";
    return base;
}

std::string ts_type(std::string_view notation) { return ts_type(pos::parse_wire_type(notation)); }

// Builds a JSDoc block that ends in a newline, so a declaration can be appended directly. An empty
// doc gives an empty string, which lets callers prepend the result without a test.
std::string doc_comment(std::string_view doc, const std::string& indent = "") {
    if (doc.empty()) return {};
    std::string out = indent + "/**\n";
    size_t start = 0;
    // The bound is inclusive so that text ending in a newline still yields its last, empty line:
    // for "a\n" the second pass starts at 2, equal to the size, and emits a bare " *".
    while (start <= doc.size()) {
        const size_t end = doc.find('\n', start);
        const std::string_view line = doc.substr(start, end == std::string_view::npos ? doc.npos : end - start);
        // No space is added after the star; any spacing there comes from the doc text itself.
        out += indent + " *" + std::string(line) + "\n";
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out + indent + " */\n";
}

// Renders one async method of the commands object, without the separating comma, which
// render_module adds. The generated body takes one of three shapes, depending on result and
// fallible.
std::string render_command(const CommandDesc& c) {
    std::string params, keys;
    for (const auto& a : c.args) {
        const std::string name = pos::camel_case(a.name);
        params += (params.empty() ? "" : ", ") + name + ": " + ts_type(a.type);
        // The keys reuse the parameter names, so the payload can use object shorthand: parameters
        // "a: string, b: number" go with "{ a, b }".
        keys += (keys.empty() ? "" : ", ") + name;
    }
    // The command name is sent exactly as registered; only the generated method name goes through
    // camel_case. Without arguments the payload object is left out altogether.
    const std::string call = "__INVOKE(\"" + std::string(c.name) + "\"" + (keys.empty() ? "" : ", { " + keys + " }") + ")";
    std::string out = doc_comment(c.doc);
    const std::string fn = "async " + pos::camel_case(c.name) + "(" + params + ")";
    // Tested before fallible, so a command without a result never gets the Result wrapper, and a
    // rejected call reaches its caller as an exception.
    if (c.result.empty()) return out + fn + " : Promise<void> {\n    await " + call + ";\n}";
    if (!c.fallible) return out + fn + " : Promise<" + ts_type(c.result) + "> {\n    return await " + call + ";\n}";
    // Real Error instances are rethrown; any other rejected value becomes the error branch of
    // Result. CmdError is not declared by the fixed text in render_module, so it has to come from
    // the registry's types.
    return out + fn + " : Promise<Result<" + ts_type(c.result) + ", CmdError>> {\n" +
           "    try {\n" +
           "    return { status: \"ok\", data: await " + call + " };\n" +
           "} catch (e) {\n" +
           "    if(e instanceof Error) throw e;\n" +
           "    else return { status: \"error\", error: e  as any };\n" +
           "}\n}";
}

std::string render_members(const std::vector<MemberDesc>& members) {
    std::string out;
    for (const auto& m : members) {
        // The "?" marks a key that may be missing, independently of "| null", which ts_type adds
        // for a key that is present but null.
        out += (out.empty() ? "" : "; ") + doc_comment(m.doc) + std::string(m.name) + (m.may_be_absent ? "?" : "") +
               ": " + ts_type(m.type);
    }
    return "{ " + out + " }";
}

std::string render_type(const TypeDesc& t) {
    std::string body;
    switch (t.kind) {
        case TypeDesc::Kind::Record: body = render_members(t.members); break;
        case TypeDesc::Kind::TaggedUnion:
            for (const auto& v : t.variants) {
                // The tag comes first as a string literal, so TypeScript can narrow the union on
                // it. Tag "kind", variant "a" and a U32 member n give { kind: "a"; n: number }.
                std::string inner = std::string(t.tag) + ": \"" + std::string(v.tag) + "\"";
                for (const auto& m : v.members) inner += "; " + std::string(m.name) + ": " + ts_type(m.type);
                body += (body.empty() ? "" : " | ") + ("{ " + inner + " }");
            }
            break;
        case TypeDesc::Kind::StringUnion:
            for (const auto& s : t.strings) body += (body.empty() ? "" : " | ") + ("\"" + std::string(s) + "\"");
            break;
        case TypeDesc::Kind::AnyJson:
            // The alias refers to itself as JsonValue, so the recursion closes only if the
            // descriptor carries that very name.
            body = "null | boolean | number | string | JsonValue[] | Partial<{ [key in string]: JsonValue }>";
            break;
    }
    return doc_comment(t.doc) + "export type " + std::string(t.name) + " = " + body;
}

std::string render_module(const pos::Registry& registry) {
    std::string out =
        "// @ts-nocheck\n/* eslint-disable */\n// Généré par typegen à partir du registre des commandes : ne pas "
        "modifier à la main.\n\n/** user-defined commands **/\n\n\nexport const commands = {\n";
    // Commands keep their registry order, and the last one gets no comma.
    for (size_t i = 0; i < registry.commands.size(); ++i)
        out += render_command(registry.commands[i]) + (i + 1 < registry.commands.size() ? ",\n" : "\n");
    out += "}\n\n/** user-defined events **/\n\n\n\n/** user-defined constants **/\n\n\n\n/** user-defined types **/\n\n";

    // Sorting pointers leaves the const registry untouched and avoids copying descriptors.
    // std::sort is not stable, so a repeatable output relies on the names being unique, which main
    // checks before rendering.
    std::vector<const TypeDesc*> types;
    for (const auto& t : registry.types) types.push_back(&t);
    std::sort(types.begin(), types.end(), [](auto* a, auto* b) { return a->name < b->name; });
    for (const auto* t : types) out += render_type(*t) + "\n";

    // The import of __INVOKE can follow the commands that use it because ES module imports are
    // hoisted.
    out +=
        "\n/** shared declarations **/\n\n"
        "import {\n\tinvoke as __INVOKE,\n\tChannel as __CHANNEL__,\n} from \"../../ipc\";\n"
        "import * as __EVENT from \"../../ipc\";\n"
        "import { type WebviewWindow as __WebviewWindow__ } from \"../../ipc\";\n\n"
        "type __EventObj__<T> = {\n"
        "\tlisten: (cb: (payload: T) => void) => () => void;\n"
        "};\n\n"
        "export type Result<T, E> =\n\t| { status: \"ok\"; data: T }\n\t| { status: \"error\"; error: E };\n\n"
        "function __makeEvents__<T extends Record<string, any>>(mappings: Record<keyof T, string>) {\n"
        "\treturn new Proxy({} as unknown as { [K in keyof T]: __EventObj__<T[K]> }, {\n"
        "\t\tget: (_, event: string) => {\n"
        "\t\t\tconst name = mappings[event as keyof T];\n"
        "\t\t\treturn { listen: (cb: (payload: any) => void) => __EVENT.listen(name, cb) };\n"
        "\t\t},\n\t});\n}\n";
    return out;
}

// Compares each pair once and stops at the first match; name is written only when the result is
// true. Two exports of the same alias would conflict, and the @ts-nocheck header would keep the
// compiler from reporting it in the generated file.
bool duplicate_type_names(const pos::Registry& registry, std::string& name) {
    for (size_t i = 0; i < registry.types.size(); ++i)
        for (size_t j = i + 1; j < registry.types.size(); ++j)
            if (registry.types[i].name == registry.types[j].name) {
                name = std::string(registry.types[i].name);
                return true;
            }
    return false;
}

// Returns the exit status, so main can report and leave in a single statement.
int failure(const std::string& text) {
    std::fprintf(stderr, "export des liaisons impossible : %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path output = argc > 1 ? fs::path(argv[1]) : fs::path(kDefaultOutput);
    const pos::Registry& registry = pos::build_ipc_registry();

    std::error_code ec;
    // A bare file name has no parent, and creating an empty path would be an error. A directory
    // that already exists leaves ec clear.
    if (output.has_parent_path()) fs::create_directories(output.parent_path(), ec);
    if (ec) return failure("IO error: " + ec.message());
    // Binary mode keeps "\n" as written on Windows, so the output is the same on each platform.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    if (!file) return failure(std::string("IO error: ") + std::strerror(errno));
    std::string duplicate;
    if (duplicate_type_names(registry, duplicate)) return failure("type décrit deux fois : " + duplicate);
    file << render_module(registry);
    // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
    // still shows in the stream state tested next.
    file.close();
    if (!file) return failure(std::string("IO error: ") + std::strerror(errno));
    std::printf("liaisons TypeScript écrites dans %s\n", output.string().c_str());
    return 0;
}
