"""Settings file and office layout file through quiskon-pipe."""
import os


def test_settings_sequence_and_layout_survive_a_restart(pipe, pipe_factory, tmp_path):
    assert pipe.ok("load_default_model") is None
    assert pipe.ok("is_onboarding_complete") is False
    pipe.ok("save_default_model", {"provider": "anthropic", "model": "claude-sonnet"})
    pipe.ok("complete_onboarding")
    pipe.ok("save_default_model", {"provider": "openai", "model": "gpt-4o"})
    layout = '{"version":1,"desks":[{"id":"d1","x":2,"y":3}]}\n'
    pipe.ok("save_office_layout", {"layout": layout})
    assert pipe.close() == 0

    again = pipe_factory()
    with open(os.path.join(again.data_dir, "config.toml"), "rb") as f:
        assert f.read() == (b'[app]\nonboarding_complete = true\n\n'
                            b'[model]\nprovider = "openai"\nname = "gpt-4o"\n')
    assert again.ok("load_default_model") == ["openai", "gpt-4o"]
    assert again.ok("is_onboarding_complete") is True
    assert again.ok("load_office_layout") == layout
    again.ok("reset_office_layout")
    assert again.ok("load_office_layout") is None
    assert "layout" in again.err("save_office_layout", {})
