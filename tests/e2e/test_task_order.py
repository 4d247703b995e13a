"""The interface files a task when `execute_task` answers, so no event of a run may reach it before that answer."""
import json

import pytest

from test_engine import FakeOllama, agent_config

TASKS = 200


@pytest.fixture
def instant_ollama():
    try:
        fake = FakeOllama([{"message": {"content": f"done {i}"}, "prompt_eval_count": 1, "eval_count": 1}
                           for i in range(TASKS)])
    except OSError:
        pytest.skip("127.0.0.1:11434 is taken on this machine")
    yield fake
    fake.close()


def test_every_answer_precedes_the_events_of_its_run(pipe, instant_ollama):
    pipe.ok("save_agent_config", {"config": agent_config("fast", "ollama")})
    ids = {}
    for i in range(TASKS):
        rid = pipe.request("execute_task", {"agentId": "fast", "taskId": f"t{i}", "taskTitle": "Quick",
                                            "taskDescription": f"task {i}"})
        ids[rid] = f"t{i}"
    pipe.wait_event("agent-message", count=TASKS, timeout=120,
                    where=lambda p: json.loads(p)["type"] == "task_result")
    answered = set()
    early = []
    for msg in list(pipe.lines):
        if "id" in msg and msg["id"] in ids:
            assert "ok" in msg, msg
            answered.add(ids[msg["id"]])
        elif msg.get("event") == "agent-message":
            payload = json.loads(msg["payload"])["payload"]
            task = payload.get("taskId") or (payload.get("currentTask") or {}).get("taskId")
            if task and task not in answered:
                early.append(task)
    assert early == [], f"{len(early)} runs sent events before their answer: {early[:5]}"
    assert answered == set(ids.values())
