// Redaction of e-mail words and long numbers, and the technical log that keeps its details redacted.
#include "core/src/diagnostics.h"

#include <gtest/gtest.h>

#include "core/tests/store_fixture.h"

namespace pos {
namespace {

using testing::StoreFixture;

TEST(RedactText, MasksEmailWordsAndLongNumbers) {
    struct Case { const char* input; const char* output; };
    const Case cases[] = {
        {"", ""},
        {" \t\n", " \t\n"},
        {"appel 0555 12 34 56 puis rien", "appel [nombre] puis rien"},
        {"appel +213 555 12 34 56 puis rien", "appel [nombre] puis rien"},
        {"code 98765", "code 98765"},
        {"code 987654", "code [nombre]"},
        {"total 12.345.678 DA", "total [nombre] DA"},
        {"tel (0555) 12 34 56", "tel ([nombre]"},
        {"tel 0555-12-34-56- fin", "tel [nombre]- fin"},
        {"a+12345 b", "a+12345 b"},
        {"a+123456 b", "a[nombre] b"},
        {"à 2024-12-19T10:15:00.000Z", "à [nombre]T10:15:00.000Z"},
        {"réponse du serveur 409 ", "réponse du serveur 409 "},
        {"écrire à jean.dupont@exemple.dz, merci", "écrire à [email] merci"},
        {"jean@exemple sans point", "jean@exemple sans point"},
        {"fichier.txt sans arobase", "fichier.txt sans arobase"},
        {"x@y.z", "[email]"},
        {"x@y.z\xc2\xa0suite", "[email]\xc2\xa0suite"},         // no-break space ends the word
        {"x@y.z\xe2\x80\xafsuite", "[email]\xe2\x80\xafsuite"}, // narrow no-break space too
        {"mail a.b@c0555123456", "mail [email]"},               // digits go with the word
        // Arabic-Indic (U+0660..) and extended Arabic-Indic (U+06F0..) digits count as digits.
        {"رقم \xd9\xa0\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa1\xd9\xa2", "رقم [nombre]"},
        {"رقم \xdb\xb0\xdb\xb5\xdb\xb5\xdb\xb5\xdb\xb1\xdb\xb2", "رقم [nombre]"},
        {"رقم \xd9\xa0\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa1", "رقم \xd9\xa0\xd9\xa5\xd9\xa5\xd9\xa5\xd9\xa1"},
        {"mix 055\xd9\xa5\xdb\xb1\xdb\xb2", "mix [nombre]"},
        {"mix 055\xd9\xa5 \xdb\xb1\xdb\xb2", "mix [nombre]"},
        {"mix 05\xd9\xa5\xdb\xb1\xdb\xb2", "mix 05\xd9\xa5\xdb\xb1\xdb\xb2"},
        // A number runs through no-break and narrow no-break spaces.
        {"1\xc2\xa0" "234\xe2\x80\xaf" "567 DA", "[nombre] DA"},
        // A byte that is not UTF-8 passes through untouched.
        {"\xff 123456", "\xff [nombre]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_text(c.input), c.output) << c.input;
        EXPECT_EQ(redact_text(redact_text(c.input)), redact_text(c.input)) << c.input;
    }
}

TEST(RedactText, EmailWordKeepsItsTrailingSpace) {
    EXPECT_EQ(redact_email_word("a@b.c\t"), "[email]\t");
    EXPECT_EQ(redact_email_word("a@b "), "a@b ");
    EXPECT_EQ(redact_email_word(" "), " ");
}

TEST(TechLog, InsertsRedactedDetailsAndReadsTheNewest500) {
    StoreFixture f(/*enrolled=*/false);
    ASSERT_TRUE(insert_tech_log(f.store(), "warn", "printer", "HARDWARE_ERROR",
                                "matériel : appel 0555 12 34 56 ou support@quillabrook.dz"));
    ASSERT_TRUE(insert_tech_log(f.store(), "error", "vault", "DEVICE_KEY_MISSING", std::nullopt));
    auto entries = read_tech_log(f.store());
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<TechLogEntry>{
                            {"2026-03-01T08:05:09.042Z", "error", "vault", "DEVICE_KEY_MISSING", std::nullopt},
                            {"2026-03-01T08:05:09.042Z", "warn", "printer", "HARDWARE_ERROR",
                             "matériel : appel [nombre] ou [email]"}}));

    for (int i = 0; i < 598; ++i) {
        ASSERT_TRUE(insert_tech_log(f.store(), "warn", "sync", fmt::format("C{}", i), std::nullopt));
    }
    entries = read_tech_log(f.store());
    ASSERT_EQ(entries->size(), 500u);
    EXPECT_EQ(entries->front().code, "C597");
    EXPECT_EQ(entries->back().code, "C98");

    const auto redacted = redact_log_entries({{"t", "warn", "sync 123456", "CODE", "tel 0555123456"},
                                              {"t", "warn", "sync", "CODE", std::nullopt}});
    EXPECT_EQ(redacted[0].detail, "tel [nombre]");
    EXPECT_EQ(redacted[0].component, "sync 123456");
    EXPECT_EQ(redacted[1].detail, std::nullopt);
}

}  // namespace
}  // namespace pos
