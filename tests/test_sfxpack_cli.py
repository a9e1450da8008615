"""sfxpack's command line: help, version, usage errors and what each
subcommand's help names."""
import subprocess

import pytest

from conftest import DIST, sfxpack
from kits.sfxpackkit import lines

# None of these starts a Windows program.
pytestmark = pytest.mark.wine_free


def test_help_version_and_usage():
    helped = sfxpack("--help")
    assert helped.returncode == 0
    # "help" is the same as --help, for sfxpack and for each subcommand.
    assert sfxpack("help").stdout == helped.stdout
    for command in ("build", "list", "test", "extract", "run"):
        helped = sfxpack(command, "--help")
        assert helped.returncode == 0 and "Usage" in helped.stdout
        assert sfxpack("help", command).stdout == helped.stdout
    build_help = sfxpack("build", "--help").stdout
    for option in ("--add SRC DEST", "--exclude GLOB", "--follow-links", "--setup-outside", "--temp-length"):
        assert option in build_help, option
    assert "--temp-length" in sfxpack("test", "--help").stdout
    version = sfxpack("--version")
    assert version.returncode == 0 and version.stdout.startswith("sfxpack ")
    assert sfxpack().returncode == 2
    assert sfxpack("list").returncode == 2
    for unknown in (["frobnicate"], ["help", "frobnicate"], ["frobnicate", "--help"]):
        result = sfxpack(*unknown)
        assert result.returncode == 2
        assert result.stderr == "sfxpack: unknown subcommand 'frobnicate' (see sfxpack --help)\n"


@pytest.mark.parametrize("args,message", [
    (["--bogus"], "sfxpack: unknown option '--bogus' (see sfxpack --help)"),
    (["-V"], "sfxpack: unknown option '-V' (see sfxpack --help)"),
    (["build", "--bogus"], "sfxpack: unknown option '--bogus' (see sfxpack build --help)"),
    (["build", "in"], "sfxpack: --output is required (see sfxpack build --help)"),
    (["build", "-o", "x.exe", "--level", "13", "in"], "(see sfxpack build --help)"),
    (["build", "-q", "-v", "-o", "x.exe", "in"], "(see sfxpack build --help)"),
])
def test_usage_errors_name_the_option_and_the_subcommands_help(case_dir, args, message):
    result = sfxpack(*args, cwd=case_dir)
    assert result.returncode == 2
    assert len(lines(result)) == 1 and message in result.stderr


def test_help_lists_help_and_the_build_habits():
    assert "\n  help " in sfxpack("--help").stdout.split("Subcommands:", 1)[1]
    build_help = sfxpack("build", "--help").stdout
    for option in ("-q,--quiet", "-v,--verbose", "--files-from FILE", "--exclude-from FILE", "--include GLOB",
                   "--warnings-as-errors", "standard output"):
        assert option in build_help, option


@pytest.mark.parametrize("option", [["--env", "FOO=1"], ["--map", "."], ["--map-rw", "."]])
@pytest.mark.parametrize("tail", [[], ["--", "/exit=3"]])
def test_run_takes_one_value_for_each_option_and_pkg_after_it(case_dir, option, tail):
    # PKG after an option of run's is PKG, with ARGS after -- or without:
    # the package named is the one that cannot be opened.
    result = sfxpack("run", *option, "--env", "BAR=2", "missing.exe", *tail, cwd=case_dir)
    assert result.returncode == 1
    assert lines(result) == [f"sfxpack: {case_dir}/missing.exe: cannot open: No such file or directory"]


@pytest.mark.parametrize("args", [["help"], ["help", "build"], ["run", "--help"], ["--version"]])
def test_help_and_version_that_cannot_be_written_fail(args):
    with open("/dev/full", "w") as full:
        result = subprocess.run([str(DIST / "sfxpack"), *args], stdout=full, stderr=subprocess.PIPE, text=True)
    assert result.returncode == 1
    assert result.stderr.startswith("sfxpack: standard output: cannot write: ")
