"""The SQLite store through quiskon-pipe: shifts, tasks, ledger, agents, the demo seed."""
import os
import re
import sqlite3
from datetime import datetime, timedelta, timezone

RFC3339 = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$")


def db_path(pipe):
    return os.path.join(pipe.data_dir, "db", "quiskon.db")


def task(id, started_at, **extra):
    row = {"id": id, "agent_id": "a1", "title": f"task {id}", "status": "completed", "tokens_used": 10,
           "cost_usd": 0.5, "duration_ms": 1000, "started_at": started_at}
    row.update(extra)
    return row


def entry(id, timestamp, **extra):
    row = {"id": id, "agent_id": "a1", "model": "unknown", "provider": "unknown", "input_tokens": 0,
           "output_tokens": 0, "total_tokens": 42, "cost_usd": 0.25, "timestamp": timestamp}
    row.update(extra)
    return row


def agent(id, created_at, **extra):
    row = {"id": id, "name": f"Agent {id}", "role": "writer", "connection_type": "builtin",
           "created_at": created_at, "updated_at": created_at}
    row.update(extra)
    return row


def shift_rows(pipe):
    return sqlite3.connect(db_path(pipe)).execute(
        "SELECT id, agent_id, date, quisked_on_at, quisked_off_at, tasks_completed, tokens_used, cost_usd"
        " FROM timesheets").fetchall()


def test_a_shift_opens_and_closes_once_with_its_counters(pipe):
    """A second close used to move the end of a closed shift (the panel's, which the agent's own punch had ended,
    again at its disconnect) past the start of the next one."""
    tid = pipe.ok("db_quisk_on", {"agentId": "agent-9"})
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", tid)
    assert pipe.ok("db_quisk_off", {"timesheetId": tid, "tasks": 5, "tokens": 900, "cost": 2}) is None
    closed = shift_rows(pipe)
    assert pipe.ok("db_quisk_off", {"timesheetId": tid, "tasks": 3, "tokens": 120, "cost": 0.75}) is None
    assert shift_rows(pipe) == closed
    assert pipe.ok("db_quisk_off", {"timesheetId": "nobody", "tasks": 1, "tokens": 1, "cost": 1}) is None
    assert pipe.err("db_quisk_off", {"timesheetId": tid, "tasks": 2.5, "tokens": 1, "cost": 1}) == \
        "invalid args `tasks` for command `db_quisk_off`: invalid type: floating point `2.5`, expected i64"
    rows = shift_rows(pipe)
    assert len(rows) == 1
    id_, agent_id, date, on_at, off_at, tasks, tokens, cost = rows[0]
    assert (id_, agent_id, tasks, tokens, cost) == (tid, "agent-9", 5, 900, 2)
    assert RFC3339.match(on_at) and RFC3339.match(off_at) and on_at <= off_at
    assert date == on_at[:10]


def test_rows_survive_a_restart_in_the_statements_orders(pipe_factory):
    first = pipe_factory()
    for t in [task("t1", "2025-01-02T10:00:00.000Z", description="d", output="o", output_type="markdown",
                   completed_at="2025-01-02T10:01:00.000Z"),
              task("t2", "2025-01-03T10:00:00.000Z"),
              task("t3", "2025-01-01T10:00:00.000Z")]:
        assert first.ok("db_save_task", {"task": t}) is None
    # Saved again under one id: the second call's values win, still one row.
    assert first.ok("db_save_task", {"task": task("t3", "2025-01-01T10:00:00.000Z", title="renamed")}) is None
    for e in [entry("e1", "2025-01-01T00:00:00.000Z", task_id="t1"), entry("e2", "2024-12-31T23:59:59.999Z"),
              entry("e3", "2025-02-01T00:00:00.000Z")]:
        assert first.ok("db_save_token_entry", {"entry": e}) is None
    for a in [agent("b", "2025-01-02T00:00:00.000Z", daily_token_budget=-1, daily_cost_budget=1.5),
              agent("a", "2025-01-03T00:00:00.000Z"), agent("c", "2025-01-01T00:00:00.000Z")]:
        assert first.ok("db_save_agent_config", {"config": a}) is None
    assert first.ok("db_delete_agent_config", {"agentId": "a"}) is None
    assert first.ok("db_delete_agent_config", {"agentId": "never-stored"}) is None
    assert first.close() == 0

    second = pipe_factory()
    tasks = second.ok("db_load_recent_tasks", {"limit": 500})
    assert [t["id"] for t in tasks] == ["t2", "t1", "t3"]
    assert tasks[2]["title"] == "renamed"
    assert tasks[1] == {"id": "t1", "agent_id": "a1", "title": "task t1", "description": "d", "status": "completed",
                        "output": "o", "output_type": "markdown", "tokens_used": 10, "cost_usd": 0.5,
                        "duration_ms": 1000, "started_at": "2025-01-02T10:00:00.000Z",
                        "completed_at": "2025-01-02T10:01:00.000Z"}
    assert list(tasks[0]) == ["id", "agent_id", "title", "description", "status", "output", "output_type",
                              "tokens_used", "cost_usd", "duration_ms", "started_at", "completed_at"]
    assert tasks[0]["description"] is None and tasks[0]["completed_at"] is None
    assert [t["id"] for t in second.ok("db_load_recent_tasks", {"limit": 1})] == ["t2"]
    assert second.ok("db_load_recent_tasks", {"limit": 0}) == []
    assert [t["id"] for t in second.ok("db_load_recent_tasks", {"limit": -1})] == ["t2", "t1", "t3"]

    # `since` compares as text: a bare date selects the rows of that day and later, newest first.
    assert [e["id"] for e in second.ok("db_load_token_ledger", {"since": "2025-01-01"})] == ["e3", "e1"]
    assert [e["id"] for e in second.ok("db_load_token_ledger", {"since": ""})] == ["e3", "e1", "e2"]
    ledger = second.ok("db_load_token_ledger", {"since": "2025-01-01T00:00:00.000Z"})
    assert ledger[1] == {"id": "e1", "agent_id": "a1", "task_id": "t1", "model": "unknown", "provider": "unknown",
                         "input_tokens": 0, "output_tokens": 0, "total_tokens": 42, "cost_usd": 0.25,
                         "timestamp": "2025-01-01T00:00:00.000Z"}
    assert ledger[0]["task_id"] is None

    agents = second.ok("db_load_all_agents")
    assert [a["id"] for a in agents] == ["c", "b"]
    assert agents[1]["daily_token_budget"] == -1 and agents[1]["daily_cost_budget"] == 1.5
    assert agents[0]["daily_token_budget"] is None and agents[0]["endpoint"] is None
    assert len(agents[0]) == 16


def test_a_duplicate_ledger_id_fails_and_keeps_the_first_row(pipe):
    assert pipe.ok("db_save_token_entry", {"entry": entry("dup", "2025-01-01", total_tokens=1)}) is None
    assert pipe.err("db_save_token_entry", {"entry": entry("dup", "2025-01-02", total_tokens=2)}) == \
        "SQLite error: UNIQUE constraint failed: token_ledger.id"
    assert [e["total_tokens"] for e in pipe.ok("db_load_token_ledger", {"since": ""})] == [1]
    # The failure left the store usable.
    assert pipe.ok("db_save_token_entry", {"entry": entry("next", "2025-01-03")}) is None


def test_a_stored_value_of_the_wrong_type_fails_the_whole_read(pipe):
    for i in range(3):
        assert pipe.ok("db_save_task", {"task": task(f"t{i}", f"2025-01-0{i + 1}")}) is None
    db = sqlite3.connect(db_path(pipe))
    with db:
        db.execute("UPDATE task_history SET tokens_used = 1.5 WHERE id = 't1'")
    assert pipe.err("db_load_recent_tasks", {"limit": 500}) == \
        "SQLite error: Invalid column type Real at index: 7, name: tokens_used"
    # Rows before the bad one are not answered either; a limit that stops short of it reads fine.
    assert [t["id"] for t in pipe.ok("db_load_recent_tasks", {"limit": 1})] == ["t2"]


def test_argument_and_record_errors_leave_the_store_untouched(pipe):
    pre = "invalid args `task` for command `db_save_task`: "
    cases = [
        ({}, "invalid args `task` for command `db_save_task`: command db_save_task missing required key task"),
        ({"task": "x"}, pre + 'invalid type: string "x", expected struct TaskHistoryRow'),
        ({"task": {k: v for k, v in task("t", "s").items() if k != "status"}}, pre + "missing field `status`"),
        ({"task": task("t", "s", tokens_used=12.0)}, pre + "invalid type: floating point `12.0`, expected i64"),
    ]
    for args, text in cases:
        assert pipe.err("db_save_task", args) == text
    assert pipe.err("db_load_recent_tasks", {"limit": 500.0}) == \
        "invalid args `limit` for command `db_load_recent_tasks`: invalid type: floating point `500.0`, expected i64"
    assert pipe.err("db_save_agent_config", {"config": {"id": "a"}}) == \
        "invalid args `config` for command `db_save_agent_config`: missing field `name`"
    assert pipe.err("db_save_token_entry", {"entry": ["e"]}) == \
        "invalid args `entry` for command `db_save_token_entry`: invalid length 1, expected struct TokenLedgerEntry " \
        "with 10 elements"
    assert pipe.ok("db_load_recent_tasks", {"limit": 500}) == []
    assert pipe.ok("db_load_all_agents") == [] and pipe.ok("db_load_token_ledger", {"since": ""}) == []


def test_sql_in_values_is_stored_as_text(pipe):
    evil = "'); DROP TABLE task_history; --"
    assert pipe.ok("db_save_task", {"task": task(evil, "2025", title=evil, description='"; DELETE FROM x; "')}) is None
    assert pipe.ok("db_quisk_on", {"agentId": evil})
    assert pipe.ok("db_save_agent_config", {"config": agent("a", "c", name=evil)}) is None
    assert pipe.ok("db_delete_agent_config", {"agentId": "' OR 1=1 --"}) is None
    assert pipe.ok("db_load_token_ledger", {"since": "' OR 1=1 --"}) == []
    [t] = pipe.ok("db_load_recent_tasks", {"limit": 5})
    assert t["id"] == evil and t["title"] == evil and t["description"] == '"; DELETE FROM x; "'
    assert [a["name"] for a in pipe.ok("db_load_all_agents")] == [evil]
    db = sqlite3.connect(db_path(pipe))
    assert db.execute("SELECT agent_id FROM timesheets").fetchall() == [(evil,)]


def test_demo_seed_on_an_empty_store_and_again(pipe):
    before = datetime.now(timezone.utc)
    assert pipe.ok("db_seed_demo_data") is None
    db = sqlite3.connect(db_path(pipe))
    counts = {t: db.execute(f"SELECT count(*) FROM {t}").fetchone()[0]
              for t in ["agent_configs", "task_history", "token_ledger", "timesheets"]}
    assert counts == {"agent_configs": 3, "task_history": 4, "token_ledger": 3, "timesheets": 2}

    agents = pipe.ok("db_load_all_agents")
    assert [(a["id"], a["role"], a["daily_token_budget"], a["daily_cost_budget"]) for a in agents] == \
        [("agent-001", "writer", 50000, 5.0), ("agent-002", "researcher", 80000, 8.0),
         ("agent-003", "coder", 100000, 10.0)]
    assert all(a["connection_type"] == "builtin" and a["provider"] == "anthropic" and a["endpoint"] is None
               and a["created_at"] == a["updated_at"] and RFC3339.match(a["created_at"]) for a in agents)
    tasks = pipe.ok("db_load_recent_tasks", {"limit": 500})
    assert [t["id"] for t in tasks] == ["demo-t1", "demo-t2", "demo-m1", "demo-a1"]
    assert tasks[2]["output"] == "Refactored auth module \u2014 340 lines removed, 12 tests added."
    since = (before - timedelta(hours=24)).isoformat(timespec="microseconds")
    assert [e["id"] for e in pipe.ok("db_load_token_ledger", {"since": since})] == ["tl-001", "tl-003"]
    shifts = db.execute("SELECT id, date, quisked_on_at, quisked_off_at, tasks_completed FROM timesheets"
                        " ORDER BY id").fetchall()
    assert [(s[0], s[3], s[4]) for s in shifts] == [("ts-001", None, 2), ("ts-002", None, 0)]
    first_ledger = db.execute("SELECT * FROM token_ledger ORDER BY id").fetchall()

    for _ in range(2):
        assert pipe.err("db_seed_demo_data") == "SQLite error: UNIQUE constraint failed: token_ledger.id"
    assert db.execute("SELECT * FROM token_ledger ORDER BY id").fetchall() == first_ledger
    assert db.execute("SELECT count(*) FROM timesheets").fetchone()[0] == 2


def test_an_older_data_file_gains_the_history_index_and_keeps_every_order(tmp_path, pipe_factory):
    # A file as an older build left it (the other tables are made at start like on any file): rows with many equal
    # sort keys stored in shuffled order, some tasks saved twice (which moves them to the end of the table).
    os.makedirs(tmp_path / ".quiskon" / "db")
    path = str(tmp_path / ".quiskon" / "db" / "quiskon.db")
    old = sqlite3.connect(path)
    old.executescript("""
        CREATE TABLE token_ledger (id TEXT PRIMARY KEY, agent_id TEXT NOT NULL, task_id TEXT, model TEXT NOT NULL,
            provider TEXT NOT NULL, input_tokens INTEGER NOT NULL, output_tokens INTEGER NOT NULL,
            total_tokens INTEGER NOT NULL, cost_usd REAL NOT NULL, timestamp TEXT NOT NULL);
        CREATE TABLE task_history (id TEXT PRIMARY KEY, agent_id TEXT NOT NULL, title TEXT NOT NULL, description TEXT,
            status TEXT NOT NULL, output TEXT, output_type TEXT, tokens_used INTEGER NOT NULL DEFAULT 0,
            cost_usd REAL NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL,
            completed_at TEXT);
        CREATE INDEX idx_token_ledger_agent ON token_ledger(agent_id);
        CREATE INDEX idx_token_ledger_timestamp ON token_ledger(timestamp);
        CREATE INDEX idx_task_history_agent ON task_history(agent_id);
        CREATE INDEX idx_task_history_status ON task_history(status);
    """)
    order = [(i * 37) % 200 for i in range(200)]
    with old:
        for i in order:
            at = f"2025-01-{10 + i % 9}T00:00:00.000Z"
            old.execute("INSERT INTO task_history (id, agent_id, title, status, started_at) VALUES (?, 'a', 'T', 's', ?)",
                        (f"t{i}", at))
            old.execute("INSERT INTO token_ledger VALUES (?, 'a', NULL, 'm', 'p', 1, 2, 3, 0.5, ?)", (f"e{i}", at))
        for i in range(0, 200, 13):
            old.execute("INSERT OR REPLACE INTO task_history (id, agent_id, title, status, started_at)"
                        " VALUES (?, 'a', 'again', 's', ?)", (f"t{i}", f"2025-01-1{i % 7}T00:00:00.000Z"))
    limits, sinces = [1, 25, 500, -1], ["", "2025-01-14", "2025-01-18T00:00:00.000Z"]
    tasks_sql = "SELECT id FROM task_history ORDER BY started_at DESC LIMIT ?"
    ledger_sql = "SELECT id FROM token_ledger WHERE timestamp >= ? ORDER BY timestamp DESC"
    before_tasks = {n: [r[0] for r in old.execute(tasks_sql, (n,))] for n in limits}
    before_ledger = {s: [r[0] for r in old.execute(ledger_sql, (s,))] for s in sinces}
    old.close()

    pipe = pipe_factory()
    pipe.ok("get_app_version")
    db = sqlite3.connect(path)
    assert db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'idx_task_history_started_at'").fetchone() == (1,)
    assert "USING INDEX idx_task_history_started_at" in \
        " ".join(r[3] for r in db.execute("EXPLAIN QUERY PLAN " + tasks_sql, (500,)))
    # Each read asked twice, the two kinds taking turns: the kept statements answer as the first time.
    for _ in range(2):
        for n, s in zip(limits, sinces + [""]):
            assert [t["id"] for t in pipe.ok("db_load_recent_tasks", {"limit": n})] == before_tasks[n], n
            assert [e["id"] for e in pipe.ok("db_load_token_ledger", {"since": s})] == before_ledger[s], s
    # A task saved now lands in the index like any other.
    assert pipe.ok("db_save_task", {"task": task("new", "2025-01-18T00:00:00.000Z")}) is None
    assert [t["id"] for t in pipe.ok("db_load_recent_tasks", {"limit": 500})] == \
        [r[0] for r in db.execute(tasks_sql.replace("FROM task_history", "FROM task_history NOT INDEXED"), (500,))]
