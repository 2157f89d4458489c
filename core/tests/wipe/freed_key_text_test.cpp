// The database key's text (x'…' with 64 hexadecimal digits) is made wherever a connection is keyed; none of it may
// go back to the heap unwiped. This binary replaces operator delete to look into every block it frees while a
// test watches, so it is a binary of its own.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "core/src/db.h"
#include "core/src/store.h"
#include "core/tests/store_fixture.h"

namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_unwiped{0};

// The fixture's key is 32 bytes of 0x5a: its text holds "5a" 32 times in a row. The pattern is matched, never
// written out, so the test itself leaves no such text behind.
bool holds_key_text(const unsigned char* p, size_t n) {
    size_t pairs = 0;
    for (size_t i = 0; i + 1 < n;) {
        if (p[i] == '5' && p[i + 1] == 'a') {
            if (++pairs == 32) return true;
            i += 2;
        } else {
            pairs = 0;
            ++i;
        }
    }
    return false;
}

void look_into(void* block) noexcept {
    if (block && g_watching.load(std::memory_order_relaxed) &&
        holds_key_text(static_cast<const unsigned char*>(block), malloc_usable_size(block))) {
        ++g_unwiped;
    }
}

}  // namespace

// Blocks come from malloc, as the library's own operator new takes them, and go back to free.
void* operator new(std::size_t size) {
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    look_into(block);
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    look_into(block);
    std::free(block);
}
#pragma GCC diagnostic pop

namespace pos {
namespace {

namespace fs = std::filesystem;

// Counts the blocks freed unwiped while `work` runs.
template <typename F>
int unwiped_frees(F&& work) {
    g_unwiped = 0;
    g_watching = true;
    work();
    g_watching = false;
    return g_unwiped;
}

TEST(KeyText, EveryKeyingOfAConnectionWipesItsText) {
    testing::StoreFixture f;
    const KeyBytes key = testing::fixture_db_key();
    const fs::path dir = f.dir().path();
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "plain.db").c_str(), &raw), SQLITE_OK);
        DbHandle plain(raw);
        ASSERT_TRUE(exec_batch(plain.get(), "CREATE TABLE t(x); INSERT INTO t VALUES (1);"));
    }
    struct Case { const char* name; std::function<void()> work; };
    const Case cases[] = {
        {"opening", [&] { EXPECT_TRUE(open_encrypted_db(dir / "other.db", key)); }},
        {"converting a plain database",
         [&] { EXPECT_TRUE(encrypt_plain_db(dir / "plain.db", key, dir / "backups", "2026-03-01T08:05:09.042Z")); }},
        {"building the training database", [&] {
             auto entry = build_training_store(f.store(), dir / "training.db", key);
             EXPECT_TRUE(entry) << entry.error().message();
         }},
    };
    for (const auto& c : cases) EXPECT_EQ(unwiped_frees(c.work), 0) << c.name;
}

}  // namespace
}  // namespace pos
