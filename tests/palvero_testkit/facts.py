"""The player's fixed names and texts as a host sees them, written once.

Literal facts, not rules: the rules that make the texts (the full stop,
the conversion message) belong to the core and are tested in tests/core;
here each expected text is spelled out as it must appear."""

# The error report's caption: the box's title, and the prefix of the
# standard error line when there is no display.
CAPTION = "Palvero MP3 Player"

# The hidden main window, by which a host finds the player.
MAIN_WINDOW_CLASS = "TPalveroMP3Player"
MAIN_WINDOW_NAME = "PalveroMP3Player"

# Reports of files that cannot be played, as shown: the player's own text
# for what is no file to read, and libsndfile's for what it cannot decode.
NOT_A_REGULAR_FILE = "Not a regular file."
FORMAT_NOT_RECOGNISED = "Format not recognised."
# Whatever ran out: a library's mapping, a decoder's buffers, the sound
# server's memory pool.
NOT_ENOUGH_MEMORY = "Not enough memory."
# A decoder that broke off on the file (crashed, aborted, was ended by the
# sandbox, or said what no decoder says).
DECODER_FAILED = "The decoder failed on this file."


def not_an_integer(text):
    """The report of a position that is no number, as shown."""
    return f"'{text}' ist kein gültiger Integerwert."


def report_line(shown):
    """The standard error line of a report whose text is `shown`."""
    return f"{CAPTION}: {shown}\n"
