"""What the end-to-end tests, the hostile tests, the Wine tests and the bench
share to run the player for real and hear what it plays, with nothing but
the Python standard library and Debian's command-line tools. One module a
job:

- processes: waiting for conditions, stopping what we started (by pid).
- sound_server: private sound servers with float32 null sinks; PulseAudio.
- pipewire_server: PipeWire with its PulseAudio server and WirePlumber,
  as desktops run it.
- server_kinds: every kind of server by name, and the one a run asks for.
- recorder: a sink's monitor recorded sample-exactly.
- xserver / xclient: a private Xvfb, and enough Xlib to inspect and close
  windows.
- fixtures: test sounds generated at test time, and their encodings.
- midi_file: small Standard MIDI Files written at test time.
- decode: files decoded by libsndfile, the way the player reads them.
- mpeg_fixtures: MPEG audio files of every layer and oddity, each with
  mpg123's own decode of it.
- ffmpeg_decode: files decoded by FFmpeg's own tool, for the FFmpeg fallback.
- compare: what was heard against what should have been.
- player: the binary under test, run with a clean environment.
- player_case: a unittest base with a sound server and a scratch folder.
- facts: the player's fixed texts and names as a host sees them.
- wine_session: the Windows build run under Wine.

Every process a helper starts is stopped by that helper (by its pid), also
when a test fails; use them as context managers. The folder holding this
package is put on PYTHONPATH by CTest and by scripts/bench.
"""
