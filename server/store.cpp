#include "server/store.h"

#include "server/pg.h"
#include "server/pg_store.h"
#include "server/sqlite_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <ostream>

namespace mirvo::server {

namespace {

// The SQLite side of a copy: every row of the file, read in one transaction.
class sqlite_source {
public:
    explicit sqlite_source(const std::string& path, std::string& error) {
        // Opened as the service would open it first, so that a file written
        // by an older service has every table the copy reads.
        if (!sqlite_store::open(path, error)) return;
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "BEGIN; SELECT COUNT(*) FROM users", nullptr, nullptr, nullptr) != SQLITE_OK) {
            error = "cannot read " + path + ": " + sqlite3_errmsg(db_);
            return;
        }
        ok_ = true;
    }
    ~sqlite_source() { sqlite3_close(db_); }
    sqlite_source(const sqlite_source&) = delete;
    sqlite_source& operator=(const sqlite_source&) = delete;
    bool ok() const { return ok_; }

    // Rows of t, each as parameters for an insert of t's columns.
    template <class F>
    bool each_row(const pg::table_columns& t, F row, std::string& error) {
        std::string sql = "SELECT ";
        for (std::size_t i = 0; i < t.columns.size(); ++i) sql += (i ? ", " : "") + std::string(t.columns[i].name);
        sql += std::string(" FROM ") + t.table;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            error = std::string("cannot read table ") + t.table + ": " + sqlite3_errmsg(db_);
            return false;
        }
        int rc;
        bool going = true;
        while (going && (rc = sqlite3_step(s)) == SQLITE_ROW) {
            pg::params p;
            for (int i = 0; i < static_cast<int>(t.columns.size()); ++i) {
                if (t.columns[i].kind == pg::column_kind::integer) {
                    p.bind(static_cast<std::int64_t>(sqlite3_column_int64(s, i)));
                    continue;
                }
                const void* bytes = sqlite3_column_blob(s, i);
                std::string v(bytes ? static_cast<const char*>(bytes) : "",
                              static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
                if (t.columns[i].kind == pg::column_kind::text)
                    p.bind_text(v);
                else
                    p.bind(v);
            }
            going = row(p);
        }
        sqlite3_finalize(s);
        if (going && rc != SQLITE_DONE)
            error = std::string("cannot read table ") + t.table + ": " + sqlite3_errmsg(db_);
        return going && rc == SQLITE_DONE;
    }

    std::int64_t count(const char* table) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

std::int64_t pg_count(PGconn* c, const char* table) {
    pg::result r = pg::run(c, (std::string("SELECT COUNT(*) FROM ") + table).c_str());
    return r.ok() && r.rows() == 1 ? r.i64(0, 0) : -1;
}

// Copies one table's rows and moves its id sequence past them.
bool copy_table(sqlite_source& from, PGconn* to, const pg::table_columns& t, std::string& error) {
    std::string sql = std::string("INSERT INTO ") + t.table + "(";
    std::string values;
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        sql += (i ? ", " : "") + std::string(t.columns[i].name);
        values += (i ? ", $" : "$") + std::to_string(i + 1);
    }
    sql += ") VALUES(" + values + ")";
    const bool rows_ok = from.each_row(
        t,
        [&](pg::params& p) {
            pg::result r = pg::run(to, sql.c_str(), p);
            if (!r.ok()) error = std::string("cannot copy into ") + t.table + ": " + r.message();
            return r.ok();
        },
        error);
    if (!rows_ok || !t.serial_id) return rows_ok;
    const std::string next = std::string("SELECT setval(pg_get_serial_sequence('") + t.table +
                             "', 'id'), (SELECT COALESCE(MAX(id), 0) + 1 FROM " + t.table + "), false)";
    pg::result r = pg::run(to, next.c_str());
    if (!r.ok()) error = std::string("cannot move the ids of ") + t.table + " on: " + r.message();
    return r.ok();
}

bool copy_into(sqlite_source& from, PGconn* to, std::ostream& report, std::string& error) {
    for (const auto& t : pg::tables()) {
        const std::int64_t there = pg_count(to, t.table);
        if (there != 0) {
            error = there < 0 ? std::string("cannot read table ") + t.table + " of the target"
                              : std::string("the target database holds data already (table ") + t.table + ")";
            return false;
        }
    }
    for (const auto& t : pg::tables())
        if (!copy_table(from, to, t, error)) return false;
    // The count check: every table as many rows as its source, or nothing.
    for (const auto& t : pg::tables()) {
        const std::int64_t want = from.count(t.table), got = pg_count(to, t.table);
        if (want < 0 || want != got) {
            error = std::string("table ") + t.table + ": " + std::to_string(want) + " rows in the source, " +
                    std::to_string(got) + " copied";
            return false;
        }
        report << t.table << ": " << got << " rows\n";
    }
    return true;
}

}  // namespace

quota_decision decide_quota(const quota_state& before, std::int64_t now_ms, const quota_rule& rule) {
    if (rule.per_minute <= 0 || rule.per_day <= 0) return {quota_verdict::too_fast, before};
    const std::int64_t interval = 60000 / rule.per_minute;
    // A minute less one interval, also where the interval rounds down (to 0
    // for more than 60000 a minute): the tolerance must never vanish, or
    // uses that reach the store out of order (other threads, other
    // instances) would be refused for being a few milliseconds early.
    const std::int64_t tolerance = 60000 - interval;
    const std::int64_t today = now_ms / 86400000;
    const std::int64_t next = std::max(before.next_ms, now_ms);
    const std::int64_t used = before.day == today ? before.used_today : 0;
    if (next - now_ms > tolerance) return {quota_verdict::too_fast, before};
    if (used >= rule.per_day) return {quota_verdict::daily_cap, before};
    return {quota_verdict::granted, {next + interval, today, used + 1}};
}

bool is_postgresql_uri(std::string_view where) {
    return where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0;
}

std::string store_name(std::string_view where) {
    std::string out(where);
    if (!is_postgresql_uri(where)) return out;
    // postgresql://user:secret@host/db -> postgresql://user:***@host/db
    const std::size_t scheme = out.find("://") + 3;
    const std::size_t at = out.find('@', scheme), slash = out.find('/', scheme);
    const std::size_t colon = out.find(':', scheme);
    if (at != std::string::npos && (slash == std::string::npos || at < slash) && colon < at)
        out.replace(colon + 1, at - colon - 1, "***");
    // ...?password=secret&... as well
    for (std::size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
        if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&')) continue;
        const std::size_t end = out.find('&', p);
        out.replace(p + 9, (end == std::string::npos ? out.size() : end) - p - 9, "***");
    }
    return out;
}

std::unique_ptr<store> store::open(const std::string& where, std::string& error, int busy_ms) {
    std::unique_ptr<store> s;
    if (is_postgresql_uri(where))
        s = pg_store::open(where, error, busy_ms);
    else
        s = sqlite_store::open(where, error, busy_ms);
    if (!s && is_postgresql_uri(where)) error = "database " + store_name(where) + ": " + error;
    return s;
}

bool store::migrate(const std::string& where, std::ostream& report, std::string& error) {
    if (!is_postgresql_uri(where)) {
        auto s = sqlite_store::open(where, error);
        if (!s) return false;
        report << "schema version " << s->version() << ": up to date\n";
        return true;
    }
    PGconn* c = pg::connect(where, 60000, error);
    const bool ok = c && pg::migrate(c, report, error);
    PQfinish(c);
    if (!ok) error = "database " + store_name(where) + ": " + error;
    return ok;
}

bool store::copy(const std::string& sqlite_path, const std::string& postgresql_uri, std::ostream& report,
                 std::string& error) {
    if (is_postgresql_uri(sqlite_path) || !is_postgresql_uri(postgresql_uri)) {
        error = "a copy goes from an SQLite file to a postgresql:// database";
        return false;
    }
    sqlite_source from(sqlite_path, error);
    if (!from.ok()) return false;
    PGconn* to = pg::connect(postgresql_uri, 60000, error);
    if (!to) {
        error = "database " + store_name(postgresql_uri) + ": " + error;
        return false;
    }
    bool ok = pg::version(to, error) == schema_version;
    if (!ok && error.empty())
        error = "the target's schema is not this program's: run mirvo-server migrate --db URI first";
    ok = ok && pg::run_script(to, "BEGIN").ok() && copy_into(from, to, report, error);
    if (ok) {
        pg::result r = pg::run_script(to, "COMMIT");
        ok = r.ok();
        if (!ok) error = r.message();
    }
    if (!ok) pg::run_script(to, "ROLLBACK");
    PQfinish(to);
    return ok;
}

}  // namespace mirvo::server
