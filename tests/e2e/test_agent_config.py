"""Agent configuration files through quiskon-pipe: the hire flow's save, loads, the list, and a killed writer."""
import os
import time

from test_vault import store_until_killed


def config(agent_id, name="Ada", **prefs):
    return {
        "identity": {"id": agent_id, "name": name, "role": "engineer", "title": "Engineer", "department": "R&D"},
        "model": {"provider": "anthropic", "model": "claude"},
        "preferences": {"max_concurrent_tasks": 1, "daily_token_budget": None, "daily_cost_budget": 2.5,
                        "tools": ["file_system"], **prefs},
        "system_prompt": {"content": 'Be "brief".\nSign as \\A.'},
        "avatar": {"skin_tone": "a", "hair_style": "b", "hair_color": "c", "outfit_type": "d", "outfit_color": "e",
                   "accessory": "f"},
    }


def test_save_load_list_and_refusals(pipe):
    agents = os.path.join(pipe.data_dir, "agents")
    pipe.ok("save_agent_config", {"config": config("a-1")})
    text = open(os.path.join(agents, "a-1.toml")).read()
    assert text.startswith('[identity]\nid = "a-1"\n')
    # A backslash and line feeds, nothing else special: a multi-line literal string, unescaped.
    assert "\n[system_prompt]\ncontent = '''\nBe \"brief\".\nSign as \\A.'''\n" in text
    loaded = pipe.ok("load_agent_config", {"agentId": "a-1"})
    assert loaded == config("a-1")
    assert list(loaded.keys()) == ["identity", "model", "preferences", "system_prompt", "avatar"]

    for bad in ["", "..", "a/b", "/etc/x", "a\0b"]:
        assert pipe.err("load_agent_config", {"agentId": bad}) == "Invalid path"
        assert pipe.err("save_agent_config", {"config": config(bad)}) == "Invalid path"
    assert sorted(os.listdir(agents)) == ["a-1.toml"]

    assert pipe.err("save_agent_config", {"config": config("x", max_concurrent_tasks=1.0)}) == (
        "invalid args `config` for command `save_agent_config`: invalid type: floating point `1.0`, expected u32")
    big = pipe.err("save_agent_config", {"config": config("x", daily_token_budget=2**63)})
    assert big.startswith("TOML serialization error: ")
    assert sorted(os.listdir(agents)) == ["a-1.toml"]

    # A file written by hand, in another shape, and one that does not decode.
    with open(os.path.join(agents, "hand.toml"), "w") as f:
        f.write("model = ['openai', 'gpt']\npreferences = {max_concurrent_tasks = 2, tools = []}\n"
                "identity.id = 'h'\nidentity.name = 'n'\nidentity.role = 'r'\nidentity.title = 't'\n"
                "identity.department = 'd'\n[system_prompt]\n")
    with open(os.path.join(agents, "bad.toml"), "w") as f:
        f.write("[identity]\nid = 'b'\n")
    listed = pipe.ok("list_agent_configs")
    assert sorted(c["identity"]["id"] for c in listed) == ["a-1", "h"]
    hand = next(c for c in listed if c["identity"]["id"] == "h")
    assert hand["model"] == {"provider": "openai", "model": "gpt"} and hand["avatar"] is None
    assert hand["preferences"]["daily_token_budget"] is None
    warn = pipe.wait_log("Skipping invalid agent config")[0]
    assert warn.startswith('WARN agent_config: Skipping invalid agent config "' + os.path.join(agents, "bad.toml"))
    assert pipe.err("load_agent_config", {"agentId": "bad"}) == (
        "TOML parse error: missing field `name` for key `identity` at line 1, column 1")
    assert pipe.err("load_agent_config", {"agentId": "nobody"}) == "Agent config not found: nobody"


def test_killed_during_many_saves_leaves_a_whole_file(pipe_factory):
    for delay in [0.1, 0.3]:
        p = pipe_factory()
        p.ok("get_app_version")
        prompt = "x" * 20000  # a file of several pages, so a torn write would show
        acked = store_until_killed(
            p, lambda i: ("save_agent_config", {"config": {**config("same", name=f"v{i}"),
                                                           "system_prompt": {"content": prompt}}}), delay)
        assert acked > 0
        again = pipe_factory()
        loaded = again.ok("load_agent_config", {"agentId": "same"})
        assert loaded["identity"]["name"] in (f"v{acked - 1}", f"v{acked}")
        assert loaded["system_prompt"]["content"] == prompt
        again.close()


def test_files_nested_too_deep_are_skipped_and_refused(pipe):
    # One dotted key of 40,000 parts (80 KB, as a restored backup may plant it) crashed the host inside the TOML
    # reader's own recursion; it is now refused before that reader sees it.
    agents = os.path.join(pipe.data_dir, "agents")
    pipe.ok("save_agent_config", {"config": config("ok")})
    planted = {
        "dotted": ".".join(["x"] * 40000) + " = 1\n",
        "header": "[" + ".".join(["h"] * 40000) + "]\n",
        "inline": "x = " + "{a=" * 40000 + "1" + "}" * 40000 + "\n",
    }
    for name, text in planted.items():
        with open(os.path.join(agents, name + ".toml"), "w") as f:
            f.write(text)
    assert [c["identity"]["id"] for c in pipe.ok("list_agent_configs")] == ["ok"]
    deadline = time.monotonic() + 30
    while len([l for l in pipe.stderr_lines if "nested deeper than 128 levels" in l]) < len(planted):
        assert time.monotonic() < deadline, pipe.stderr_lines
        time.sleep(0.05)
    for name in planted:
        assert pipe.err("load_agent_config", {"agentId": name}).startswith(
            "TOML parse error: nested deeper than 128 levels at line 1, column ")
    assert pipe.ok("get_app_version", timeout=60) == "0.1.0"
