// One column table per record drives all of its forms: JSON reading, JSON writing, parameter binding, building
// from a result row, and writing a result row as JSON, so a record's field order lives in exactly one place.
#include "data/database_rows.hpp"

#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "data/database_statement.hpp"

namespace {

// A pointer to one field of the record `R`, in one of the six field types a record may use. A
// field of some other type, such as a bool, stops the tables below from compiling. A type added
// here also needs its own branch in `json_value`, `column_value` and `write_value`, whose last
// `else` takes whatever is left for a floating-point value.
template <class R>
using Member = std::variant<std::string R::*, std::optional<std::string> R::*, int64_t R::*,
                            std::optional<int64_t> R::*, double R::*, std::optional<double> R::*>;

// One table entry. Its place in the table matters as much as its content, since the index serves
// as the parameter and result column number.
template <class R>
struct Column {
  // The JSON key, both read and written. Nothing compares it with the SQL, where columns are
  // matched by position alone.
  std::string_view name;
  Member<R> member;
};

template <class V>
constexpr bool kIsOptional = false;
template <class V>
constexpr bool kIsOptional<std::optional<V>> = true;

// ---- The tables, in column order.

using A = AgentConfigRow;
// A statement used with this table must list its columns in this order. `daily_token_budget`, for
// example, has index 10, so it is read from result column 10 and bound to ?11. Reordering entries
// without the SQL would put values into the wrong fields.
const Column<A> kAgentColumns[] = {
    {"id", &A::id}, {"name", &A::name}, {"role", &A::role}, {"title", &A::title},
    {"department", &A::department}, {"connection_type", &A::connection_type}, {"endpoint", &A::endpoint},
    {"system_prompt", &A::system_prompt}, {"model", &A::model}, {"provider", &A::provider},
    {"daily_token_budget", &A::daily_token_budget}, {"daily_cost_budget", &A::daily_cost_budget},
    {"avatar_config", &A::avatar_config}, {"config_json", &A::config_json}, {"created_at", &A::created_at},
    {"updated_at", &A::updated_at}};

using T = TaskHistoryRow;
const Column<T> kTaskColumns[] = {
    {"id", &T::id}, {"agent_id", &T::agent_id}, {"title", &T::title}, {"description", &T::description},
    {"status", &T::status}, {"output", &T::output}, {"output_type", &T::output_type},
    {"tokens_used", &T::tokens_used}, {"cost_usd", &T::cost_usd}, {"duration_ms", &T::duration_ms},
    {"started_at", &T::started_at}, {"completed_at", &T::completed_at}};

using L = TokenLedgerEntry;
const Column<L> kLedgerColumns[] = {
    {"id", &L::id}, {"agent_id", &L::agent_id}, {"task_id", &L::task_id}, {"model", &L::model},
    {"provider", &L::provider}, {"input_tokens", &L::input_tokens}, {"output_tokens", &L::output_tokens},
    {"total_tokens", &L::total_tokens}, {"cost_usd", &L::cost_usd}, {"timestamp", &L::timestamp}};

using S = TimesheetRow;
// Used for binding only, as this record is neither read back nor turned into JSON here.
const Column<S> kTimesheetColumns[] = {
    {"id", &S::id}, {"agent_id", &S::agent_id}, {"date", &S::date}, {"quisked_on_at", &S::quisked_on_at},
    {"quisked_off_at", &S::quisked_off_at}, {"tasks_completed", &S::tasks_completed},
    {"tokens_used", &S::tokens_used}, {"cost_usd", &S::cost_usd}};

// ---- Per-type value rules.

template <class V>
util::Result<V, std::string> json_value(const util::Json& v) {
  namespace serde = util::serde;
  // The choice is made at compile time from the field's type, so each field gets the reader that
  // matches it and a wrong JSON type becomes that reader's message.
  if constexpr (std::is_same_v<V, std::string>) return serde::read_string(v);
  else if constexpr (std::is_same_v<V, std::optional<std::string>>) return serde::read_optional_string(v);
  else if constexpr (std::is_same_v<V, int64_t>) return serde::read_i64(v);
  else if constexpr (std::is_same_v<V, std::optional<int64_t>>) return serde::read_optional_i64(v);
  else if constexpr (std::is_same_v<V, double>) return serde::read_f64(v);
  else return serde::read_optional_f64(v);
}

template <class V>
util::OrderedJson to_json_value(const V& v) {
  // An optional is unwrapped and handed back to this function, so a present `double` inside an
  // optional goes through `json_number` just as a plain one does, and NaN becomes null in both
  // cases.
  if constexpr (kIsOptional<V>) return v ? to_json_value(*v) : util::OrderedJson(nullptr);
  else if constexpr (std::is_same_v<V, double>) return util::json_number(v);
  else return util::OrderedJson(v);
}

template <class V>
util::Result<V, DatabaseError> column_value(const Statement& st, int i) {
  // `i` counts from 0 here, while bound parameters count from 1.
  if constexpr (std::is_same_v<V, std::string>) return st.text(i);
  else if constexpr (std::is_same_v<V, std::optional<std::string>>) return st.optional_text(i);
  else if constexpr (std::is_same_v<V, int64_t>) return st.integer(i);
  else if constexpr (std::is_same_v<V, std::optional<int64_t>>) return st.optional_integer(i);
  else if constexpr (std::is_same_v<V, double>) return st.real(i);
  else return st.optional_real(i);
}

// The column read without a copy where the field is a text; the view lasts until the statement moves on.
template <class V>
auto column_view(const Statement& st, int i) {
  // Only texts have something to borrow; numbers come back by value through `column_value`. The
  // return type therefore differs with `V`.
  if constexpr (std::is_same_v<V, std::string>) return st.text_view(i);
  else if constexpr (std::is_same_v<V, std::optional<std::string>>) return st.optional_text_view(i);
  else return column_value<V>(st, i);
}

// Calls `fn(r.*member)` with the member's own type.
template <class R, class Rec, class F>
decltype(auto) with_field(Rec& r, const Column<R>& c, F&& fn) {
  // `std::visit` needs one return type for every alternative, so `fn` must return the same type
  // whatever field it is given. `Rec` is separate from `R` so that the record may be const when
  // writing and mutable when reading.
  return std::visit([&](auto m) -> decltype(auto) { return fn(r.*m); }, c.member);
}

// ---- The four forms, once for every record.

template <class R, size_t N>
util::Result<R, std::string> read_json(const util::Json& v, std::string_view expecting, const Column<R> (&cols)[N]) {
  // Built once per record type and table length, on the first call, from the table passed then.
  // Two tables of the same record and length would share the first one's fields, so keep one table
  // per record.
  static const std::vector<util::serde::StructField> fields = [&] {
    std::vector<util::serde::StructField> f;
    // The flag is true for a field that is not optional: `id` gives true, `title` gives false.
    // Only the type of the member is looked at, and no record is built for it.
    for (const auto& c : cols)
      f.push_back({c.name, std::visit([](auto m) { return !kIsOptional<std::remove_cvref_t<decltype(R().*m)>>; },
                                      c.member)});
    return f;
  }();
  R out;
  // The index handed to the callback counts along `fields`, which was filled from `cols` in order,
  // so the same index finds the right member.
  auto read = util::serde::read_struct(v, expecting, fields, [&](size_t i, const util::Json& value) {
    return with_field(out, cols[i], [&](auto& field) -> util::Result<void, std::string> {
      auto r = json_value<std::remove_cvref_t<decltype(field)>>(value);
      if (!r) return util::Err(std::move(r).error());
      // Reached only with a good value. A failure returns earlier, and the partly filled `out` is
      // dropped with it.
      field = std::move(*r);
      return util::Ok{};
    });
  });
  if (!read) return util::Err(std::move(read).error());
  return out;
}

template <class R, size_t N>
util::OrderedJson write_json(const R& r, const Column<R> (&cols)[N]) {
  util::OrderedJson o = util::OrderedJson::object();
  for (const auto& c : cols)
    o.emplace(std::string(c.name), with_field(r, c, [](const auto& field) { return to_json_value(field); }));
  return o;
}

template <class R, size_t N>
void bind_columns(Statement& st, const R& r, const Column<R> (&cols)[N]) {
  // SQLite numbers parameters from 1 and the table from 0, hence the added one: `status` in the
  // task table has index 4 and binds to ?5.
  for (size_t i = 0; i < N; ++i) with_field(r, cols[i], [&](const auto& field) { st.bind(static_cast<int>(i + 1), field); });
}

template <class R, size_t N>
util::Result<void, DatabaseError> read_columns(const Statement& st, R& out, const Column<R> (&cols)[N]) {
  for (size_t i = 0; i < N; ++i) {
    auto r = with_field(out, cols[i], [&](auto& field) -> util::Result<void, DatabaseError> {
      auto v = column_value<std::remove_cvref_t<decltype(field)>>(st, static_cast<int>(i));
      // The first failing column ends the read. Fields before it have already been overwritten, so
      // the caller must not use `out` after an error.
      if (!v) return util::Err(std::move(v).error());
      field = std::move(*v);
      return util::Ok{};
    });
    if (!r) return r;
  }
  return util::Ok{};
}

// Writes a value read by `column_view` as `to_json_value` makes it.
template <class V>
void write_value(util::JsonWriter& out, const V& v) {
  // `V` is the type `column_view` returned, so a text arrives as a view, not as a `std::string`;
  // the branches below test for that.
  if constexpr (kIsOptional<V>) {
    if (v) write_value(out, *v);
    else out.null();
  } else if constexpr (std::is_same_v<V, std::string_view>) {
    out.string(v);
  } else if constexpr (std::is_same_v<V, int64_t>) {
    out.integer(v);
  } else {
    out.number(v);
  }
}

// Writes column `i` of the current row as `write_value` writes what `column_view` reads.
template <class V>
util::Result<void, DatabaseError> write_column(const Statement& st, int i, util::JsonWriter& out) {
  if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, std::optional<std::string>>) {
    // The writer looks at every byte of a text anyway, so it is the one that finds a text that is not UTF-8; the
    // checked reader then gives the error, as it does for a NULL where a text is required.
    auto bytes = st.optional_text_bytes(i);
    // Two levels are checked: whether the read succeeded, then whether the column holds a value.
    if (bytes && *bytes && out.utf8_string(**bytes)) return util::Ok{};
    // NULL is finished here only for an optional field. For a required text it goes on to the
    // checked reader below, which reports the error.
    if (bytes && !*bytes && kIsOptional<V>) {
      out.null();
      return util::Ok{};
    }
  }
  // Numbers come straight here; texts arrive only when the quick path could not finish them.
  auto r = column_view<V>(st, i);
  if (!r) return util::Err(std::move(r).error());
  write_value(out, *r);
  return util::Ok{};
}

// `read_columns` followed by `write_json` and its text, with the values going from the columns straight into the
// text.
template <class R, size_t N>
util::Result<void, DatabaseError> append_json(const Statement& st, util::JsonWriter& out, const Column<R> (&cols)[N]) {
  // The object is closed only after the last column. On an error it stays open with some keys
  // written, so the text in `out` must then be discarded.
  out.begin_object();
  for (size_t i = 0; i < N; ++i) {
    out.plain_key(cols[i].name);
    auto written = std::visit(
        [&](auto m) {
          using V = std::remove_cvref_t<decltype(std::declval<const R&>().*m)>;
          return write_column<V>(st, static_cast<int>(i), out);
        },
        cols[i].member);
    if (!written) return written;
  }
  out.end_object();
  return util::Ok{};
}

}  // namespace

util::Result<AgentConfigRow, std::string> AgentConfigRow::from_json(const util::Json& v) {
  return read_json(v, "struct AgentConfigRow", kAgentColumns);
}
util::OrderedJson AgentConfigRow::to_json() const { return write_json(*this, kAgentColumns); }

util::Result<TaskHistoryRow, std::string> TaskHistoryRow::from_json(const util::Json& v) {
  return read_json(v, "struct TaskHistoryRow", kTaskColumns);
}
util::OrderedJson TaskHistoryRow::to_json() const { return write_json(*this, kTaskColumns); }

util::Result<TokenLedgerEntry, std::string> TokenLedgerEntry::from_json(const util::Json& v) {
  return read_json(v, "struct TokenLedgerEntry", kLedgerColumns);
}
util::OrderedJson TokenLedgerEntry::to_json() const { return write_json(*this, kLedgerColumns); }

void bind_record(Statement& st, const AgentConfigRow& r) { bind_columns(st, r, kAgentColumns); }
void bind_record(Statement& st, const TaskHistoryRow& r) { bind_columns(st, r, kTaskColumns); }
void bind_record(Statement& st, const TokenLedgerEntry& r) { bind_columns(st, r, kLedgerColumns); }
void bind_record(Statement& st, const TimesheetRow& r) { bind_columns(st, r, kTimesheetColumns); }

util::Result<void, DatabaseError> read_record(const Statement& st, AgentConfigRow& out) {
  return read_columns(st, out, kAgentColumns);
}
util::Result<void, DatabaseError> read_record(const Statement& st, TaskHistoryRow& out) {
  return read_columns(st, out, kTaskColumns);
}
util::Result<void, DatabaseError> read_record(const Statement& st, TokenLedgerEntry& out) {
  return read_columns(st, out, kLedgerColumns);
}

// These specializations cover the three records that have a JSON form; each ties its record to the
// same table that `to_json` uses, which keeps both outputs in the same key order.
template <>
util::Result<void, DatabaseError> append_record_json<AgentConfigRow>(const Statement& st, util::JsonWriter& out) {
  return append_json(st, out, kAgentColumns);
}
template <>
util::Result<void, DatabaseError> append_record_json<TaskHistoryRow>(const Statement& st, util::JsonWriter& out) {
  return append_json(st, out, kTaskColumns);
}
template <>
util::Result<void, DatabaseError> append_record_json<TokenLedgerEntry>(const Statement& st, util::JsonWriter& out) {
  return append_json(st, out, kLedgerColumns);
}
