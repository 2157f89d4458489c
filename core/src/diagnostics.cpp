// Redaction of e-mail words and long numbers, and the technical log whose details are stored redacted.
#include "core/src/diagnostics.h"

#include <vector>

#include "core/src/utf8.h"

namespace pos {

namespace {

bool is_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9);
}

bool is_number_separator(char32_t c) {
    return c == U' ' || c == U'(' || c == U')' || c == U'+' || c == U'-' || c == U'.' || c == U'/' || c == 0xA0 ||
           c == 0x202F;
}

std::string redact_emails(std::string_view text) {
    const auto chars = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    size_t piece_start = 0;  // byte offset of the current piece
    size_t offset = 0;
    for (const auto& ch : chars) {
        offset += ch.bytes.size();
        if (is_unicode_white_space(ch.cp)) {
            out += redact_email_word(text.substr(piece_start, offset - piece_start));
            piece_start = offset;
        }
    }
    out += redact_email_word(text.substr(piece_start));
    return out;
}

std::string redact_numbers(std::string_view text) {
    const auto chars = decode_utf8(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < chars.size()) {
        const bool starts = is_digit(chars[i].cp) ||
                            (chars[i].cp == U'+' && i + 1 < chars.size() && is_digit(chars[i + 1].cp));
        if (!starts) {
            out += chars[i].bytes;
            ++i;
            continue;
        }
        size_t end = i;  // just after the number's last digit
        size_t digits = 0;
        for (size_t j = i; j < chars.size() && (is_digit(chars[j].cp) || is_number_separator(chars[j].cp)); ++j) {
            if (is_digit(chars[j].cp)) {
                ++digits;
                end = j + 1;
            }
        }
        if (digits >= 6) {
            out += REDACTED_NUMBER;
        } else {
            for (size_t k = i; k < end; ++k) out += chars[k].bytes;
        }
        i = end;
    }
    return out;
}

}  // namespace

std::string redact_email_word(std::string_view piece) {
    // The piece's trailing white space is kept; it is at most one character, found by decoding.
    const auto chars = decode_utf8(piece);
    std::string_view tail;
    if (!chars.empty() && is_unicode_white_space(chars.back().cp)) tail = chars.back().bytes;
    const std::string_view word = piece.substr(0, piece.size() - tail.size());
    if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) {
        return std::string(REDACTED_EMAIL) + std::string(tail);
    }
    return std::string(piece);
}

std::string redact_text(std::string_view text) { return redact_numbers(redact_emails(text)); }

// ---- Technical log

Status insert_tech_log(LocalStore& store, std::string_view level, std::string_view component, std::string_view code,
                       std::optional<std::string_view> detail) {
    const std::string at = format_timestamp(store.clock().now_ms());
    auto stmt = store.prepare(
        "INSERT INTO local_tech_log (at, level, component, code, detail) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!stmt) return fail(stmt.error());
    Status bound = stmt->bind_all(std::string_view(at), level, component, code);
    if (bound) bound = detail ? stmt->bind(5, std::string_view(redact_text(*detail))) : stmt->bind(5, nullptr);
    if (!bound) return bound;
    return stmt->run();
}

TechLogEntry read_tech_log_row(const Statement& row) {
    return {row.column_text(0), row.column_text(1), row.column_text(2), row.column_text(3),
            row.column_is_null(4) ? std::nullopt : std::optional<std::string>(row.column_text(4))};
}

Result<std::vector<TechLogEntry>> read_tech_log(LocalStore& store) {
    auto stmt = store.prepare("SELECT at, level, component, code, detail FROM local_tech_log ORDER BY id DESC LIMIT ?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, TECH_LOG_READ_LIMIT); !b) return fail(b.error());
    std::vector<TechLogEntry> entries;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        entries.push_back(read_tech_log_row(*stmt));
    }
    return entries;
}

std::vector<TechLogEntry> redact_log_entries(std::vector<TechLogEntry> entries) {
    for (auto& entry : entries) {
        if (entry.detail) entry.detail = redact_text(*entry.detail);
    }
    return entries;
}

}  // namespace pos
