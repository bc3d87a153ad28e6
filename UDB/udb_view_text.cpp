#include "UDB/udb_view_text.h"

#include <algorithm>
#include <iterator>

#include "TK/tk_strings.h"
#include "UDB/udb_mysql_text.h"

namespace {

constexpr std::size_t npos = std::wstring_view::npos;

bool is_space(wchar_t c) noexcept
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f' || c == L'\v';
}

// Characters of an unquoted MySQL word (a name may also begin with a digit).
bool is_word_char(wchar_t c) noexcept
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'$' || c > 0x7f;
}

bool is_digit(wchar_t c) noexcept
{
    return c >= L'0' && c <= L'9';
}

bool is_hex_digit(wchar_t c) noexcept
{
    return is_digit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// The end of the number that starts at i: 12, 1.5, .5, 1e-3; 0x1F and 0b101 (`kind` binary);
// 1abc, a name beginning with digits (`kind` word).
std::size_t number_end(std::wstring_view text, std::size_t i, udb_token_kind& kind)
{
    const std::size_t n = text.size();
    const wchar_t next = i + 1 < n ? text[i + 1] : L'\0';
    if (text[i] == L'0' && (next == L'x' || next == L'X' || next == L'b' || next == L'B')) {
        const bool hex = next == L'x' || next == L'X';
        std::size_t j = i + 2;
        while (j < n && (hex ? is_hex_digit(text[j]) : (text[j] == L'0' || text[j] == L'1'))) ++j;
        if (j > i + 2 && (j >= n || !is_word_char(text[j]))) {
            kind = udb_token_kind::binary;
            return j;
        }
    }
    std::size_t j = i;
    while (j < n && is_digit(text[j])) ++j;
    bool plain = true;
    if (j < n && text[j] == L'.') {
        plain = false;
        ++j;
        while (j < n && is_digit(text[j])) ++j;
    }
    if (j < n && (text[j] == L'e' || text[j] == L'E')) {
        std::size_t k = j + 1;
        if (k < n && (text[k] == L'+' || text[k] == L'-')) ++k;
        if (k < n && is_digit(text[k])) {
            plain = false;
            j = k;
            while (j < n && is_digit(text[j])) ++j;
        }
    }
    if (plain && j < n && is_word_char(text[j])) {
        // 1abc: a MySQL name may begin with digits.
        while (j < n && is_word_char(text[j])) ++j;
        kind = udb_token_kind::word;
        return j;
    }
    kind = udb_token_kind::number;
    return j;
}

}  // namespace

std::vector<udb_token> udb_view_tokens(std::wstring_view text)
{
    std::vector<udb_token> out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto push = [&](udb_token_kind kind, std::size_t from, std::size_t to) -> udb_token& {
        udb_token t;
        t.kind = kind;
        t.text.assign(text.substr(from, to - from));
        t.value = t.text;
        out.push_back(std::move(t));
        return out.back();
    };
    while (i < n) {
        const wchar_t c = text[i];
        const wchar_t next = i + 1 < n ? text[i + 1] : L'\0';
        const std::size_t start = i;
        if (is_space(c)) {
            while (i < n && is_space(text[i])) ++i;
            push(udb_token_kind::space, start, i);
            continue;
        }
        // "--" opens a comment only when a blank or a control character follows (1--1 is 2).
        if (c == L'#' || (c == L'-' && next == L'-' && (i + 2 >= n || text[i + 2] <= L' '))) {
            while (i < n && text[i] != L'\n') ++i;
            push(udb_token_kind::comment, start, i);
            continue;
        }
        if (c == L'/' && next == L'*') {
            const std::size_t close = text.find(L"*/", i + 2);
            i = close == npos ? n : close + 2;
            udb_token& t = push(udb_token_kind::comment, start, i);
            t.closed = close != npos;
            t.executable = start + 2 < n && (text[start + 2] == L'!' ||
                                             (text[start + 2] == L'M' && start + 3 < n && text[start + 3] == L'!'));
            continue;
        }
        if (c == L'`') {
            std::wstring value;
            bool closed = false;
            i = udb_read_mysql_quoted(text, i, false, value, closed);
            udb_token& t = push(udb_token_kind::name, start, i);
            t.value = std::move(value);
            t.closed = closed;
            continue;
        }
        if (c == L'[') {
            // Another dialect's quoted name; MySQL has no other use for a bracket outside literals.
            const std::size_t close = text.find(L']', i + 1);
            if (close != npos) {
                i = close + 1;
                udb_token& t = push(udb_token_kind::name, start, i);
                t.value.assign(text.substr(start + 1, close - start - 1));
                continue;
            }
        }
        const bool national = (c == L'N' || c == L'n') && next == L'\'';
        if (c == L'\'' || c == L'"' || national) {
            std::wstring value;
            bool closed = false;
            i = udb_read_mysql_quoted(text, national ? i + 1 : i, true, value, closed);
            udb_token& t = push(udb_token_kind::string, start, i);
            t.value = std::move(value);
            t.closed = closed;
            continue;
        }
        if ((c == L'x' || c == L'X' || c == L'b' || c == L'B') && next == L'\'') {
            const std::size_t close = text.find(L'\'', i + 2);
            i = close == npos ? n : close + 1;
            push(udb_token_kind::binary, start, i).closed = close != npos;
            continue;
        }
        const bool after_name = start > 0 && (is_word_char(text[start - 1]) || text[start - 1] == L'`');
        if (is_digit(c) || (c == L'.' && is_digit(next) && !after_name)) {
            udb_token_kind kind = udb_token_kind::number;
            i = number_end(text, i, kind);
            push(kind, start, i);
            continue;
        }
        if (is_word_char(c)) {
            while (i < n && is_word_char(text[i])) ++i;
            push(udb_token_kind::word, start, i);
            continue;
        }
        ++i;
        push(udb_token_kind::symbol, start, i);
    }
    return out;
}

// ---- the reader ---------------------------------------------------------------------------

namespace {

// Words that are never names in a MySQL query (its reserved words, and the key words of the
// clauses the reader follows). Sorted, for a binary search.
constexpr std::wstring_view key_words[] = {
    L"all", L"and", L"any", L"as", L"asc", L"between", L"binary", L"both", L"by", L"case", L"cast", L"char",
    L"character", L"collate", L"convert", L"cross", L"current", L"current_date", L"current_time",
    L"current_timestamp", L"current_user", L"day", L"day_hour", L"day_microsecond", L"day_minute", L"day_second",
    L"decimal", L"default", L"delete", L"desc", L"distinct", L"distinctrow", L"div", L"double", L"dual", L"else",
    L"end", L"escape", L"except", L"exists", L"false", L"first", L"following", L"for", L"force", L"from", L"full",
    L"group", L"having", L"high_priority", L"hour", L"hour_microsecond", L"hour_minute", L"hour_second", L"if",
    L"ignore", L"in", L"index", L"inner", L"insert", L"intersect", L"interval", L"into", L"is", L"join", L"key",
    L"last", L"lateral", L"leading", L"left", L"like", L"limit", L"localtime", L"localtimestamp", L"lock",
    L"low_priority", L"match", L"microsecond", L"minus", L"minute", L"minute_microsecond", L"minute_second",
    L"mod", L"month", L"natural", L"not", L"null", L"nulls", L"of", L"offset", L"on", L"or", L"order", L"outer",
    L"over", L"partition", L"preceding", L"procedure", L"quarter", L"range", L"recursive", L"regexp", L"replace",
    L"right", L"rlike", L"row", L"rows", L"second", L"second_microsecond", L"select", L"separator", L"share",
    L"some", L"sounds", L"sql_big_result", L"sql_buffer_result", L"sql_cache", L"sql_calc_found_rows",
    L"sql_no_cache", L"sql_small_result", L"straight_join", L"then", L"ties", L"to", L"trailing", L"true",
    L"unbounded", L"union", L"unknown", L"unsigned", L"update", L"use", L"using", L"utc_date", L"utc_time",
    L"utc_timestamp", L"values", L"week", L"when", L"where", L"window", L"with", L"xor", L"year", L"year_month",
    L"zerofill"};

static_assert(std::is_sorted(std::begin(key_words), std::end(key_words)));

bool is_key_word(const std::wstring& word)
{
    std::wstring lower = tk_to_lower(word);
    return std::binary_search(std::begin(key_words), std::end(key_words), std::wstring_view(lower));
}

enum class frame_kind : unsigned char { query, join_group, expression };
enum class with_state : unsigned char { none, expect_name, after_name, expect_body, after_body };

// One pair of parentheses (or the whole text) while the reader walks the tokens.
struct frame {
    frame_kind kind = frame_kind::query;
    int scope = -1;         // query: its current block (-1 before SELECT); others: the block they belong to
    int parent_scope = -1;  // query: the block that encloses it
    int first_scope = -1;   // query: the first block of its UNION
    udb_clause clause = udb_clause::none;
    bool in_condition = false;  // after ON or USING, until the next JOIN or ','
    bool expect_table = false;  // the next name is a table read in FROM
    bool expect_alias = false;  // the next name may be the alias of the last table
    bool alias_columns = false; // the alias just read is followed by the list of its columns' names
    int pending_join = -1;      // the JOIN whose condition may follow
    bool derived = false;       // query: a derived table, opened where a table was expected
    bool cte_body = false;      // query: the body of a common table expression
    bool cte_columns = false;   // expression: the column list of a common table expression
    bool column_list = false;   // expression: names the columns of a common table expression or a derived table
    with_state with = with_state::none;
    std::wstring cte_name;
    std::vector<std::pair<std::wstring, int>> ctes;  // query: the expressions its WITH defined
    // The result column being read in a select list.
    int item_tokens = 0;
    int item_name = -1;     // the name that is the whole item so far
    int item_alias = -1;    // the name after its AS
};

bool from_context(const frame& f)
{
    return (f.kind == frame_kind::query && f.clause == udb_clause::from) || f.kind == frame_kind::join_group;
}

// The clause a key word opens in a query block, udb_clause::none for any other word.
udb_clause clause_opened(const udb_view_reader& r, std::size_t i, udb_clause current)
{
    if (r.is_word(i, L"from") && current == udb_clause::select_list) return udb_clause::from;
    if (r.is_word(i, L"where")) return udb_clause::where;
    if (r.is_word(i, L"having")) return udb_clause::having;
    if ((r.is_word(i, L"group") || r.is_word(i, L"order")) && r.is_word(r.next(i), L"by"))
        return r.is_word(i, L"group") ? udb_clause::group_by : udb_clause::order_by;
    if (r.is_word(i, L"limit") || r.is_word(i, L"window") || r.is_word(i, L"procedure") || r.is_word(i, L"into") ||
        r.is_word(i, L"lock") || (r.is_word(i, L"for") && current != udb_clause::select_list))
        return udb_clause::other;
    return udb_clause::none;
}

}  // namespace

// One walk over the tokens: a stack of frames, one per pair of parentheses, and one step per
// kind of token (a parenthesis, a WITH list, a clause's key word, a JOIN, a name).
class udb_view_reader::walker {
public:
    explicit walker(udb_view_reader& r) : m_r(r), m_frames(1) {}

    void run()
    {
        // next(npos) is the first token that counts.
        for (std::size_t i = m_r.next(npos); i != npos; i = m_r.next(i)) {
            if (m_frames.size() == 1 && check_option_at(i)) break;
            i = step(i);
        }
        if (m_frames.front().first_scope >= 0) m_r.m_main_scope = m_frames.front().first_scope;
        while (!m_frames.empty()) {
            finish_item(m_frames.back());
            m_frames.pop_back();
        }
    }

private:
    // Reads token i (and the tokens of a dotted name it starts); answers the last token read.
    std::size_t step(std::size_t i)
    {
        if (m_r.is_symbol(i, L'(')) return open_group(i);
        if (m_r.is_symbol(i, L')')) return close_group(i);
        frame& f = m_frames.back();
        if (f.kind == frame_kind::query && f.with != with_state::none && with_list(i)) return i;
        const udb_token& t = m_r.m_tokens[i];
        if (t.kind == udb_token_kind::word && (clause_word(i) || join_word(i))) return i;
        if (t.kind == udb_token_kind::word && is_key_word(t.text)) {
            count_item_token(f);
            if (from_context(f) && !f.in_condition) f.expect_alias = false;
            return i;
        }
        if (m_r.is_symbol(i, L',')) {
            comma(f);
            return i;
        }
        if (t.kind != udb_token_kind::word && t.kind != udb_token_kind::name) {
            count_item_token(f);
            if (from_context(f) && !f.in_condition) f.expect_alias = false;
            return i;
        }
        return name(i);
    }

    // WITH [CASCADED | LOCAL] CHECK OPTION ends the text: it is no part of the query.
    bool check_option_at(std::size_t i)
    {
        if (!m_r.is_word(i, L"with")) return false;
        std::size_t k = m_r.next(i);
        udb_check_option option = udb_check_option::cascaded;
        if (m_r.is_word(k, L"local")) option = udb_check_option::local;
        if (m_r.is_word(k, L"local") || m_r.is_word(k, L"cascaded")) k = m_r.next(k);
        if (!m_r.is_word(k, L"check") || !m_r.is_word(m_r.next(k), L"option")) return false;
        k = m_r.next(m_r.next(k));
        if (m_r.is_symbol(k, L';')) k = m_r.next(k);
        if (k != npos) return false;
        m_r.m_check_option = option;
        m_r.m_check_option_start = i;
        return true;
    }

    std::size_t open_group(std::size_t i)
    {
        frame& f = m_frames.back();
        const std::size_t after = m_r.next(i);
        frame nf;
        const bool subquery = m_r.is_word(after, L"select") || m_r.is_word(after, L"with");
        if (f.kind == frame_kind::query && f.with == with_state::after_name) {
            nf.kind = frame_kind::expression;
            nf.scope = f.scope;
            nf.clause = udb_clause::other;
            nf.cte_columns = nf.column_list = true;
        } else if (f.alias_columns) {
            nf.kind = frame_kind::expression;
            nf.scope = f.scope;
            nf.clause = udb_clause::other;
            nf.column_list = true;
        } else if (subquery) {
            nf.kind = frame_kind::query;
            nf.parent_scope = f.scope;
            nf.derived = from_context(f) && f.expect_table && !f.in_condition;
            nf.cte_body = f.kind == frame_kind::query && f.with == with_state::expect_body;
        } else if (from_context(f) && f.expect_table && !f.in_condition) {
            nf.kind = frame_kind::join_group;
            nf.scope = f.scope;
            nf.clause = udb_clause::from;
            nf.expect_table = true;
        } else {
            nf.kind = frame_kind::expression;
            nf.scope = f.scope;
            nf.clause = current_clause(f);
        }
        count_item_token(f);
        f.expect_table = f.expect_alias = f.alias_columns = false;
        m_frames.push_back(std::move(nf));
        return i;
    }

    std::size_t close_group(std::size_t i)
    {
        if (m_frames.size() == 1) return i;  // unbalanced: the server will say so
        frame done = std::move(m_frames.back());
        m_frames.pop_back();
        frame& outer = m_frames.back();
        if (done.kind == frame_kind::query) {
            finish_item(done);
            // (SELECT ...) UNION (SELECT ...): the first parenthesized block names the columns.
            if (m_frames.size() == 1 && !done.cte_body && outer.scope < 0 && m_r.m_main_scope < 0)
                m_r.m_main_scope = done.first_scope;
            if (done.derived && outer.scope >= 0) {
                udb_view_source source;
                source.derived = done.first_scope;
                m_r.m_scopes[static_cast<std::size_t>(outer.scope)].sources.push_back(source);
                outer.expect_alias = true;
            }
            if (done.cte_body) {
                for (auto& [name, scope] : outer.ctes)
                    if (name == outer.cte_name) scope = done.first_scope;
                outer.with = with_state::after_body;
            }
        }
        if (done.cte_columns) outer.with = with_state::after_name;
        return i;
    }

    // WITH name [(columns)] AS (body) [, ...]: whether token i was read as part of it.
    bool with_list(std::size_t i)
    {
        frame& f = m_frames.back();
        const udb_token& t = m_r.m_tokens[i];
        if (m_r.is_word(i, L"recursive")) return true;
        if (m_r.is_word(i, L"as") && f.with == with_state::after_name) {
            f.with = with_state::expect_body;
            return true;
        }
        if (m_r.is_symbol(i, L',') && f.with == with_state::after_body) {
            f.with = with_state::expect_name;
            return true;
        }
        if (f.with == with_state::expect_name && (t.kind == udb_token_kind::name || t.kind == udb_token_kind::word)) {
            udb_view_name n;
            n.parts.push_back(i);
            n.role = udb_name_role::output;
            n.scope = f.scope;
            m_r.m_names.push_back(std::move(n));
            f.cte_name = t.value;
            f.ctes.emplace_back(t.value, -1);  // a recursive body sees its own name
            f.with = with_state::after_name;
            return true;
        }
        if (!m_r.is_word(i, L"select")) return true;
        f.with = with_state::none;
        return false;
    }

    // SELECT, WITH, the key word of a clause, a UNION: whether token i was one.
    bool clause_word(std::size_t i)
    {
        frame& f = m_frames.back();
        if (f.kind != frame_kind::query) return false;
        if (m_r.is_word(i, L"select")) {
            finish_item(f);
            new_scope(f);
            return true;
        }
        if (m_r.is_word(i, L"with") && f.clause == udb_clause::none) {
            f.with = with_state::expect_name;
            return true;
        }
        if (f.scope < 0) return false;
        if (const udb_clause clause = clause_opened(m_r, i, f.clause); clause != udb_clause::none) {
            finish_item(f);
            f.clause = clause;
            f.expect_table = clause == udb_clause::from;
            f.expect_alias = f.in_condition = f.alias_columns = false;
            f.pending_join = -1;
            return true;
        }
        if (m_r.is_word(i, L"union") || m_r.is_word(i, L"except") || m_r.is_word(i, L"intersect") ||
            m_r.is_word(i, L"minus")) {
            finish_item(f);
            f.clause = udb_clause::none;
            return true;
        }
        return false;
    }

    // JOIN, ON, USING and AS in a FROM clause: whether token i was one.
    bool join_word(std::size_t i)
    {
        frame& f = m_frames.back();
        if (!from_context(f)) return false;
        if (m_r.is_word(i, L"join") || m_r.is_word(i, L"straight_join")) {
            udb_view_join j;
            j.keyword = i;
            j.scope = f.scope;
            for (std::size_t k = m_r.previous(i); k != npos; k = m_r.previous(k)) {
                if (m_r.is_word(k, L"outer")) continue;
                if (m_r.is_word(k, L"cross") || m_r.is_word(k, L"inner")) j.modifier = k;
                else if (m_r.is_word(k, L"left") || m_r.is_word(k, L"right") || m_r.is_word(k, L"full")) j.outer = true;
                else if (m_r.is_word(k, L"natural")) {
                    j.natural = true;
                    continue;
                }
                break;
            }
            m_r.m_joins.push_back(j);
            f.pending_join = static_cast<int>(m_r.m_joins.size()) - 1;
            f.expect_table = true;
            f.expect_alias = f.in_condition = f.alias_columns = false;
            return true;
        }
        if (m_r.is_word(i, L"on") || m_r.is_word(i, L"using")) {
            if (f.pending_join >= 0) m_r.m_joins[static_cast<std::size_t>(f.pending_join)].has_condition = true;
            f.pending_join = -1;
            f.in_condition = true;
            f.expect_table = f.expect_alias = f.alias_columns = false;
            return true;
        }
        return m_r.is_word(i, L"as");  // an alias follows
    }

    void comma(frame& f)
    {
        finish_item(f);
        if (!from_context(f)) return;
        f.expect_table = true;
        f.expect_alias = f.in_condition = f.alias_columns = false;
        f.pending_join = -1;
    }

    // A name, maybe dotted (a.b.c, a.*), from token i: what it stands for. Answers its last token.
    std::size_t name(std::size_t i)
    {
        frame& f = m_frames.back();
        udb_view_name n;
        n.parts.push_back(i);
        std::size_t last = i;
        for (;;) {
            const std::size_t dot = m_r.next(last);
            if (!m_r.is_symbol(dot, L'.')) break;
            const std::size_t piece = m_r.next(dot);
            if (piece == npos) break;
            const udb_token& p = m_r.m_tokens[piece];
            if (p.kind != udb_token_kind::name && p.kind != udb_token_kind::word && !m_r.is_symbol(piece, L'*')) break;
            n.parts.push_back(piece);
            last = piece;
            if (p.kind == udb_token_kind::symbol) break;
        }
        n.scope = f.scope;
        n.clause = current_clause(f);
        const int index = static_cast<int>(m_r.m_names.size());
        const bool item_name = assign_role(n, i, last);
        if (n.role != udb_name_role::output || f.item_alias != index) count_item_token(f);
        if (item_name) f.item_name = index;
        m_r.m_names.push_back(std::move(n));
        return last;
    }

    // The role of name n (tokens i..last) where it stands; true when it is a column that starts
    // a result column.
    bool assign_role(udb_view_name& n, std::size_t i, std::size_t last)
    {
        frame& f = m_frames.back();
        const std::size_t before = m_r.previous(i);
        const std::size_t after = m_r.next(last);
        const bool single = n.parts.size() == 1;
        const bool table_expected = from_context(f) && f.expect_table && !f.in_condition;
        const int index = static_cast<int>(m_r.m_names.size());
        if (f.column_list) {
            n.role = udb_name_role::output;
        } else if (from_context(f) && f.expect_alias && single && !f.in_condition) {
            n.role = udb_name_role::alias;
            if (f.scope >= 0 && !m_r.m_scopes[static_cast<std::size_t>(f.scope)].sources.empty())
                m_r.m_scopes[static_cast<std::size_t>(f.scope)].sources.back().alias = index;
            f.expect_alias = false;
            // (SELECT ...) x(a, b): the list names the derived table's columns.
            f.alias_columns = m_r.is_symbol(after, L'(');
        } else if (m_r.is_symbol(after, L'(') && !table_expected) {
            n.role = udb_name_role::function;
            count_item_token(f);
        } else if (m_r.is_word(before, L"over") ||
                   (f.kind == frame_kind::query && f.clause == udb_clause::other && m_r.is_word(after, L"as"))) {
            n.role = udb_name_role::other;
        } else if (table_expected) {
            n.role = udb_name_role::table;
            udb_view_source source;
            source.name = index;
            if (f.scope >= 0) m_r.m_scopes[static_cast<std::size_t>(f.scope)].sources.push_back(source);
            f.expect_table = false;
            f.expect_alias = true;
        } else if (single && f.kind == frame_kind::query && f.clause == udb_clause::select_list &&
                   (m_r.is_word(before, L"as") || (f.item_tokens > 0 && ends_value(before)))) {
            n.role = udb_name_role::output;
            f.item_alias = index;
        } else if (single && (m_r.is_word(before, L"as") || is_syntax_name(i, before))) {
            n.role = udb_name_role::other;  // CAST(x AS type CHARSET name), WITH ROLLUP and the like
        } else {
            n.role = udb_name_role::column;
            return f.kind == frame_kind::query && f.clause == udb_clause::select_list && f.scope >= 0 &&
                   f.item_tokens == 0;
        }
        return false;
    }

    // Words MySQL reads as syntax though they may name columns elsewhere: the character set of
    // CAST(x AS CHAR CHARSET name) (CHARACTER SET name) and ROLLUP of GROUP BY ... WITH ROLLUP.
    bool is_syntax_name(std::size_t i, std::size_t before) const
    {
        if (m_r.is_word(before, L"charset") ||
            (m_r.is_word(before, L"set") && m_r.is_word(m_r.previous(before), L"character")))
            return true;
        if (m_r.is_word(i, L"rollup") && m_r.is_word(before, L"with")) return true;
        if (m_r.is_word(i, L"set") && m_r.is_word(before, L"character")) return true;
        if (!m_r.is_word(i, L"charset")) return false;
        if (m_r.is_word(before, L"char")) return true;
        if (!m_r.is_symbol(before, L')')) return false;
        // CHAR(3) CHARSET name
        int depth = 0;
        for (std::size_t k = before; k != npos; k = m_r.previous(k)) {
            if (m_r.is_symbol(k, L')')) ++depth;
            else if (m_r.is_symbol(k, L'(') && --depth == 0) return m_r.is_word(m_r.previous(k), L"char");
        }
        return false;
    }

    // ---- the blocks and their result columns ----

    std::vector<std::pair<std::wstring, int>> visible_ctes(int parent) const
    {
        std::vector<std::pair<std::wstring, int>> ctes;
        if (parent >= 0) ctes = m_r.m_scopes[static_cast<std::size_t>(parent)].ctes;
        for (const frame& f : m_frames) ctes.insert(ctes.end(), f.ctes.begin(), f.ctes.end());
        return ctes;
    }

    void new_scope(frame& f)
    {
        udb_view_scope s;
        s.parent = f.parent_scope;
        s.union_first = f.first_scope;
        s.ctes = visible_ctes(f.parent_scope);
        m_r.m_scopes.push_back(std::move(s));
        const int id = static_cast<int>(m_r.m_scopes.size()) - 1;
        if (f.first_scope < 0) f.first_scope = id;
        f.scope = id;
        f.clause = udb_clause::select_list;
        f.item_tokens = 0;
        f.item_name = f.item_alias = -1;
        f.expect_table = f.expect_alias = f.in_condition = f.alias_columns = false;
        f.pending_join = -1;
    }

    // Ends the result column being read: its name joins the block's outputs.
    void finish_item(frame& f)
    {
        if (f.kind != frame_kind::query || f.scope < 0 || f.clause != udb_clause::select_list) return;
        if (f.item_tokens == 0) return;
        udb_view_scope& s = m_r.m_scopes[static_cast<std::size_t>(f.scope)];
        if (f.item_alias >= 0) {
            s.outputs.push_back(m_r.part(m_r.m_names[static_cast<std::size_t>(f.item_alias)], 0));
        } else if (f.item_name >= 0) {
            udb_view_name& n = m_r.m_names[static_cast<std::size_t>(f.item_name)];
            n.whole_item = true;
            const std::size_t last = n.parts.back();
            if (m_r.is_symbol(last, L'*')) {
                s.outputs.emplace_back();
                s.outputs_known = false;
            } else {
                s.outputs.push_back(m_r.m_tokens[last].value);
            }
        } else {
            s.outputs.emplace_back();
            s.outputs_known = false;
        }
        f.item_tokens = 0;
        f.item_name = f.item_alias = -1;
    }

    static void count_item_token(frame& f)
    {
        if (f.kind == frame_kind::query && f.clause == udb_clause::select_list && f.scope >= 0) {
            ++f.item_tokens;
            f.item_name = -1;
        }
    }

    static udb_clause current_clause(const frame& f)
    {
        if (from_context(f) && f.in_condition) return udb_clause::join_condition;
        return f.clause;
    }

    // Whether token k ends a value, so that a name right after it is an alias.
    bool ends_value(std::size_t k) const
    {
        if (k == npos) return false;
        const udb_token& t = m_r.m_tokens[k];
        switch (t.kind) {
        case udb_token_kind::name:
        case udb_token_kind::string:
        case udb_token_kind::number:
        case udb_token_kind::binary: return true;
        case udb_token_kind::word:
            return !is_key_word(t.text) || m_r.is_word(k, L"null") || m_r.is_word(k, L"true") ||
                   m_r.is_word(k, L"false") || m_r.is_word(k, L"end");
        case udb_token_kind::symbol: return t.text == L")";
        default: return false;
        }
    }

    udb_view_reader& m_r;
    std::vector<frame> m_frames;
};

udb_view_reader::udb_view_reader(std::wstring_view text) : m_tokens(udb_view_tokens(text))
{
    walker(*this).run();
}

std::size_t udb_view_reader::next(std::size_t i) const noexcept
{
    for (std::size_t k = i + 1; k < m_tokens.size(); ++k)
        if (m_tokens[k].kind != udb_token_kind::space && m_tokens[k].kind != udb_token_kind::comment) return k;
    return npos;
}

std::size_t udb_view_reader::previous(std::size_t i) const noexcept
{
    if (i > m_tokens.size()) return npos;  // npos: before nothing is nothing
    for (std::size_t k = i; k-- > 0;)
        if (m_tokens[k].kind != udb_token_kind::space && m_tokens[k].kind != udb_token_kind::comment) return k;
    return npos;
}

bool udb_view_reader::is_word(std::size_t i, std::wstring_view word) const noexcept
{
    return i < m_tokens.size() && m_tokens[i].kind == udb_token_kind::word && tk_equal_no_case(m_tokens[i].text, word);
}

bool udb_view_reader::is_symbol(std::size_t i, wchar_t c) const noexcept
{
    return i < m_tokens.size() && m_tokens[i].kind == udb_token_kind::symbol && m_tokens[i].text.size() == 1 &&
           m_tokens[i].text[0] == c;
}

std::wstring udb_view_reader::query_text() const
{
    std::wstring text;
    for (std::size_t i = 0; i < m_tokens.size() && i < m_check_option_start; ++i) text += m_tokens[i].text;
    return text;
}
