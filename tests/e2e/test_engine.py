"""The built-in engine's two commands through quiskon-pipe: refusals before a run, and an Ollama task that runs
with the vault locked against a fake Ollama server on 127.0.0.1:11434."""
import json
import os
import threading
from http.server import BaseHTTPRequestHandler

import pytest
from conftest import BackloggedHTTPServer, send_json, servers_on_the_ollama_port


def agent_config(agent_id, provider, model="m-1"):
    return {
        "identity": {"id": agent_id, "name": "Ada", "role": "Research", "title": "Analyst", "department": "Lab"},
        "model": {"provider": provider, "model": model},
        "preferences": {"max_concurrent_tasks": 1, "tools": ["file_system"]},
        "system_prompt": {"content": ""},
        "avatar": None,
    }


def task_args(agent_id, task_id="t1"):
    return {"agentId": agent_id, "taskId": task_id, "taskTitle": "Write", "taskDescription": "Say hi"}


def engine_messages(pipe):
    return [json.loads(e["payload"]) for e in pipe.events if e["event"] == "agent-message"]


class FakeOllama:
    """Answers /api/chat with the scripted replies in turn and /api/generate with {}; records each request. A reply
    given as (status, bytes) is sent as it stands."""

    def __init__(self, replies):
        self.replies = list(replies)
        self.requests = []
        fake = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                fake.requests.append((self.path, json.loads(body)))
                reply = fake.replies.pop(0) if self.path == "/api/chat" and fake.replies else {}
                status, data = reply if isinstance(reply, tuple) else (200, json.dumps(reply).encode())
                send_json(self, status, data)

            def log_message(self, *args):
                pass

        self.server = BackloggedHTTPServer(("127.0.0.1", 11434), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def fake_ollama():
    yield from servers_on_the_ollama_port(FakeOllama)


def test_refusals_before_any_run(pipe):
    pipe.ok("save_agent_config", {"config": agent_config("oa", "openai")})
    cases = [
        ("execute_task", task_args("ghost"), "Agent config not found: ghost"),
        ("execute_task", task_args("../x"), "Invalid path"),
        ("execute_task", {"agentId": "oa", "taskId": "t", "taskDescription": "d"},
         "invalid args `taskTitle` for command `execute_task`: command execute_task missing required key taskTitle"),
        # The two commands word a locked vault differently.
        ("execute_task", task_args("oa"), "Vault is locked. Please unlock the vault first."),
        ("test_model_connection", {"provider": "openai", "model": "gpt-4o"}, "Vault is locked"),
    ]
    for cmd, args, want in cases:
        assert pipe.err(cmd, args) == want, (cmd, args)

    pipe.ok("vault_set_passphrase", {"passphrase": "correct horse"})
    assert pipe.err("execute_task", task_args("oa")) == "Provider not found: openai"
    assert pipe.err("test_model_connection", {"provider": "openai", "model": "gpt-4o"}) == "Provider not found: openai"
    # A provider name is exact: "Anthropic" is no provider, and the vault holds nothing under it.
    assert pipe.err("test_model_connection", {"provider": "Anthropic", "model": "x"}) == "Provider not found: Anthropic"
    pipe.ok("vault_store_key", {"provider": "Anthropic", "keyValue": "sk-ant-xyz", "label": "odd"})
    result = pipe.ok("test_model_connection", {"provider": "Anthropic", "model": "x"})
    assert result["success"] is False and result["error"] == "Unknown provider: Anthropic"
    assert list(result) == ["success", "latency_ms", "error"]
    assert engine_messages(pipe) == []


def test_ollama_task_runs_with_the_vault_locked(pipe, fake_ollama):
    fake = fake_ollama([
        {"message": {"content": "", "tool_calls": [
            {"function": {"name": "file_write", "arguments": {"path": "notes/hi.txt", "content": "hello"}}}]},
         "eval_count": 5, "prompt_eval_count": 10},
        {"message": {"content": "All done."}, "eval_count": 3, "prompt_eval_count": 20},
    ])
    pipe.ok("save_agent_config", {"config": agent_config("ol", "ollama", "llama3")})
    assert pipe.ok("vault_is_unlocked") is False

    assert pipe.ok("execute_task", task_args("ol")) is None
    pipe.wait_event("agent-message", count=4)
    msgs = engine_messages(pipe)
    road = [(m["type"], m["payload"]["status"]) for m in msgs]
    assert road == [("status_update", "working"), ("status_update", "working"),
                    ("task_result", "completed"), ("status_update", "quisked_on")]
    assert [m["payload"]["currentTask"]["progress"] for m in msgs[:2]] == [0, 20]
    result = msgs[2]["payload"]
    assert (result["output"], result["tokensUsed"], result["cost"]) == ("All done.", 38, 0.0)
    assert msgs[3]["payload"]["currentTask"] is None

    path = os.path.join(pipe.data_dir, "agents", "ol", "workspace", "notes", "hi.txt")
    with open(path) as f:
        assert f.read() == "hello"
    follow_up = fake.requests[1][1]
    assert follow_up["messages"][-1] == {"role": "tool", "content": "File written: notes/hi.txt"}

    # The connection test of Ollama does not need the vault either.
    result = pipe.ok("test_model_connection", {"provider": "ollama", "model": "llama3"})
    assert result["success"] is True and result["error"] is None
    assert fake.requests[-1] == ("/api/generate",
                                 {"model": "llama3", "prompt": "Hi", "stream": False, "options": {"num_predict": 10}})


def test_failed_run_reports_and_logs_why(pipe):
    # Nothing listens on the Ollama port here (unless a real server does; then the task simply completes).
    pipe.ok("save_agent_config", {"config": agent_config("ol2", "ollama")})
    assert pipe.ok("execute_task", task_args("ol2", "t2")) is None
    pipe.wait_event("agent-message", timeout=30, where=lambda p: json.loads(p)["payload"]["status"] == "quisked_on")
    results = [m for m in engine_messages(pipe) if m["type"] == "task_result"]
    assert len(results) == 1
    if results[0]["payload"]["status"] == "failed":
        assert results[0]["payload"]["output"].startswith("LLM error: ")
        pipe.wait_log("Task execution failed: \"LLM error: ")


def test_a_providers_error_body_cannot_forge_log_records(pipe, fake_ollama):
    # The failure reason went into the record raw: a line break in an error body wrote a record of its own.
    breaks = ["\n", "\r", "\r\n", "\u2028", "\u0085"]
    fake_ollama([(500, ("boom%sWARN agent_server: forged" % b).encode()) for b in breaks])
    pipe.ok("save_agent_config", {"config": agent_config("ol3", "ollama")})
    for i, _ in enumerate(breaks):
        assert pipe.ok("execute_task", task_args("ol3", "t%d" % i)) is None
        pipe.wait_event("agent-message", count=i + 1, timeout=30,
                        where=lambda p: json.loads(p)["payload"]["status"] == "quisked_on")
    results = [m["payload"] for m in engine_messages(pipe) if m["type"] == "task_result"]
    assert [r["status"] for r in results] == ["failed"] * len(breaks)
    assert all("WARN agent_server: forged" in r["output"] for r in results)
    pipe.close()  # every record read: the last one may still be on its way when the last event arrives
    failed = [l for l in pipe.stderr_lines if "forged" in l]
    assert len(failed) == len(breaks), failed
    assert all(l.startswith('ERROR runtime: Task execution failed: "LLM error: ') for l in failed), failed
    assert not [l for l in pipe.stderr_lines if "\u2028" in l or "\u0085" in l]


def test_file_writes_replace_whole_and_a_directory_name_is_no_file(pipe, fake_ollama):
    # "newdir/" used to make a regular file "newdir", and a write went into the file in place, so a crash or a
    # second run of the agent could leave part of it.
    def tool(name, args):
        return {"message": {"content": "", "tool_calls": [{"function": {"name": name, "arguments": args}}]}}

    fake = fake_ollama([
        tool("file_write", {"path": "newdir/", "content": "x"}),
        tool("file_write", {"path": "report.md", "content": "first"}),
        tool("file_write", {"path": "report.md", "content": "whole"}),
        {"message": {"content": "Done."}},
    ])
    pipe.ok("save_agent_config", {"config": agent_config("fw", "ollama")})
    assert pipe.ok("execute_task", task_args("fw")) is None
    pipe.wait_event("agent-message", timeout=60, where=lambda p: json.loads(p)["payload"]["status"] == "quisked_on")
    answers = [r[1]["messages"][-1]["content"] for r in fake.requests[1:4]]
    assert answers == ["Error: Invalid filename", "File written: report.md", "File written: report.md"]
    ws = os.path.join(pipe.data_dir, "agents", "fw", "workspace")
    assert sorted(os.listdir(ws)) == ["report.md"]
    with open(os.path.join(ws, "report.md")) as f:
        assert f.read() == "whole"
