/*
 * Runs the SQL plugin's `load`, `execute` and `select` commands from the page and checks what
 * comes back. The first test covers the database name, the write result, column order, null cells,
 * a refused path and where the file lands. The second test counts the page's `fetch` calls to tell
 * an answer sent inside the reply from one the page has to fetch, and checks that both carry the
 * same rows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gtk_shell_fixture.hpp"
#include "shell/plugins/sql/sql_plugin.hpp"

namespace shell {
namespace {

using nlohmann::json;
using testing::GtkShell;

TEST_F(GtkShell, SqlPluginKeepsItsFileInTheConfigFolderAndRowsInColumnOrder) {
  AppBuilder builder;
  builder.plugin(sql::make_sql_plugin());
  start(std::move(builder));
  script(R"((async () => {
    const db = await ipc.invoke('plugin:sql|load', { db: 'sqlite:clips.db' });
    await ipc.invoke('plugin:sql|execute', { db,
        query: 'CREATE TABLE t (zeta TEXT, alpha INTEGER, mid REAL)', values: [] });
    const written = await ipc.invoke('plugin:sql|execute', { db,
        query: 'INSERT INTO t VALUES ($1, $2, $3)', values: ['z', 7, null] });
    const answer = await ipc.invoke('plugin:sql|select', { db,
        query: 'SELECT zeta, alpha, mid, COUNT(*) AS count FROM t', values: [] });
    let refused;
    try { await ipc.invoke('plugin:sql|load', { db: 'sqlite:../escape.db' }); }
    catch (e) { refused = typeof e; }
    report({ sql: { db, written, answer, refused } });
  })())");
  const json sql = reports_.wait_for_key("sql");
  ASSERT_TRUE(sql.is_object()) << "no answer from the page";
  // `load` answers with the name exactly as given, not a resolved path.
  EXPECT_EQ(sql["db"], "sqlite:clips.db");
  // One insert into an empty table gives `[1, 1]`.
  EXPECT_EQ(sql["written"], json::array({1, 1}));
  // Columns come in the order of the SELECT, so `zeta` comes before `alpha`. The NULL inserted for
  // `mid` stays JSON null, and the alias names the COUNT column.
  EXPECT_EQ(sql["answer"], json::parse(R"({"columns":["zeta","alpha","mid","count"],)"
                                       R"("rows":[["z",7,null,1]]})"));
  // A path climbing out with `..` makes `load` reject, and its error is a plain string.
  EXPECT_EQ(sql["refused"], "string");
  // The relative name `clips.db` resolves inside the runner's config folder.
  EXPECT_TRUE(std::filesystem::exists(runner_->config_dir() / "clips.db")) << runner_->config_dir();
}

TEST_F(GtkShell, ALargeAnswerIsFetchedOnceByItsPageAndEqualsTheSameRowsSentInline) {
  AppBuilder builder;
  builder.plugin(sql::make_sql_plugin());
  start(std::move(builder));
  // The same rows, first small enough to come inside the reply, then with a long text that
  // makes the answer one the page fetches.
  script(R"((async () => {
    const fetched = [];
    const fetchOfPage = window.fetch;
    window.fetch = (url, init) => { fetched.push(String(url)); return fetchOfPage(url, init); };
    const db = await ipc.invoke('plugin:sql|load', { db: 'sqlite:clips.db' });
    const run = (query, values = []) => ipc.invoke('plugin:sql|execute', { db, query, values });
    await run('CREATE TABLE c (id INTEGER PRIMARY KEY, text TEXT, remark TEXT)');
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', ['', null]);
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', ['😀 𠮷 "\n\u0001', '']);
    const select = () => ipc.invoke('plugin:sql|select', { db,
        query: 'SELECT id, text, remark FROM c ORDER BY id DESC', values: [] });
    const inline = await select();
    const inlineFetches = fetched.length;
    const long = 'あ😀'.repeat(40000);
    await run('INSERT INTO c (text, remark) VALUES ($1, $2)', [long, long]);
    const large = await select();
    const again = await fetchOfPage(fetched[0]);
    report({ large: {
      inlineFetches, fetches: fetched.length, again: again.status,
      longKept: large.rows[0][1] === long && large.rows[0][2] === long,
      rest: JSON.stringify(large.rows.slice(1)) === JSON.stringify(inline.rows),
      columns: large.columns, inline: inline.rows } });
  })())");
  const json large = reports_.wait_for_key("large");
  ASSERT_TRUE(large.is_object()) << "no answer from the page";
  // The two small rows come back inside the reply, with no `fetch` at all.
  EXPECT_EQ(large["inlineFetches"], 0);
  // Each `'あ😀'` takes 7 UTF-8 bytes, so the long text is 280,000 bytes. It is written to two
  // columns, and that answer goes through exactly one `fetch`.
  EXPECT_EQ(large["fetches"], 1);
  // Fetching the recorded URL again through the unwrapped `fetch` gets 404.
  EXPECT_EQ(large["again"], 404) << "an answer is served once";
  EXPECT_EQ(large["longKept"], true);
  // Rows 2 and 1 of the fetched answer must equal the inline answer, so both ways of sending
  // serialize alike.
  EXPECT_EQ(large["rest"], true);
  EXPECT_EQ(large["columns"], json::array({"id", "text", "remark"}));
  // Ordered by `id DESC`, the inline rows keep astral characters, quotes, newlines and control
  // characters. They also keep the empty string apart from null.
  EXPECT_EQ(large["inline"], json::parse(R"([[2,"😀 𠮷 \"\n\u0001",""],[1,"",null]])"));
}

}  // namespace
}  // namespace shell
