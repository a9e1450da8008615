"""The kits of the integration tests, shared by the test_*.py files beside
this folder: an independent writer of the package format (rawpkg) and reader
of version information (versioninfo), the pieces of the extraction and of the
hand-off tests (extractkit, handoffkit), an X display that drives the
stub's windows (display), and the holding still of a running program at a
moment a test watches for (stillness). The fixtures that every test gets, and the running
of programs under Wine, are in tests/conftest.py."""
