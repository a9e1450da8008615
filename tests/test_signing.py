"""Authenticode signing of a built package with Debian's osslsigncode and a
throw-away certificate authority made here: the signature verifies and
covers the appended segments, the certificate table lies after the last
segment, and the signed package still runs, lists and tests as before, also
one whose resources build made anew (the vendor's icon, version
information and elevation). Signing comes after building: a signed stub is
refused."""
import json
import shutil
import struct
import subprocess

import pytest

from conftest import STUB, PROGRAMS, build_package, files_below, make_tree, run_stub, sfxpack, winpath
from kits import rawpkg
from kits.handoffkit import read_record
from kits.icons import vendor_icon

CERTIFICATE_DIRECTORY = 4


def run(*command, check=True) -> subprocess.CompletedProcess:
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, command))} failed: {result.stdout}{result.stderr}")
    return result


@pytest.fixture(scope="module")
def certificates(tmp_path_factory):
    """A CA of its own and a code signing certificate that it issued."""
    folder = tmp_path_factory.mktemp("certificates")
    ca_key, ca, key, request, signer = (folder / name for name in
                                        ("ca.key", "ca.pem", "signer.key", "signer.csr", "signer.pem"))
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
        "-subj", "/CN=Throw-away Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request,
        "-subj", "/CN=Throw-away Test Signer")
    extensions = folder / "signer.cnf"
    extensions.write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=codeSigning\n")
    run("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", signer,
        "-days", "2", "-extfile", extensions)
    return {"ca": ca, "certs": signer, "key": key}


def sign(certificates, unsigned, signed):
    run("osslsigncode", "sign", "-certs", certificates["certs"], "-key", certificates["key"],
        "-n", "Zolvane Demo", "-in", unsigned, "-out", signed)
    return signed


def verify(certificates, package) -> subprocess.CompletedProcess:
    return run("osslsigncode", "verify", "-CAfile", certificates["ca"], "-in", package, check=False)


def certificate_table(data: bytes) -> tuple:
    """The PE certificate table's file offset and size (0, 0 when unsigned)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<II", data, rawpkg.data_directories(data, pe + 24) + 8 * CERTIFICATE_DIRECTORY)


def listing(package) -> dict:
    result = sfxpack("list", "--json", package, check=True)
    return json.loads(result.stdout)


def test_signed_package_verifies_runs_and_reads_as_before(case_dir, certificates):
    tree = make_tree(case_dir / "payload", {"DATA/A.TXT": "a" * 20000, "DATA/SUB/B.TXT": "b"})
    shutil.copy(PROGRAMS / "setuprec.exe", tree / "SETUP.EXE")
    unsigned = build_package(case_dir / "unsigned.exe", [tree], "--setup", "SETUP.EXE")
    signed = sign(certificates, unsigned, case_dir / "package.exe")

    assert verify(certificates, unsigned).returncode != 0, "an unsigned package does not verify"
    checked = verify(certificates, signed)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    assert "Signature verification: ok" in checked.stdout

    # The certificate table follows the last segment; everything before it
    # is the package as built, but for the header fields that signing sets.
    before, after = listing(unsigned), listing(signed)
    data = signed.read_bytes()
    offset, size = certificate_table(data)
    assert offset >= before["package_size"] and offset + size == len(data) == after["file_size"]
    assert data[:after["data_offset"]] != unsigned.read_bytes()[:after["data_offset"]]  # checksum, directory
    assert data[after["data_offset"]:before["package_size"]] == unsigned.read_bytes()[after["data_offset"]:]
    assert {k: v for k, v in after.items() if k not in ("file_size", "package")} == \
        {k: v for k, v in before.items() if k not in ("file_size", "package")}
    tested = sfxpack("test", signed)
    assert tested.returncode == 0, tested.stderr

    # The signature covers the segments: a changed byte in the last one breaks it.
    tampered = case_dir / "tampered.exe"
    changed = bytearray(data)
    changed[before["package_size"] - 1] ^= 0xFF
    tampered.write_bytes(bytes(changed))
    assert verify(certificates, tampered).returncode != 0

    record_path = case_dir / "record.txt"
    result = run_stub(signed, "-s", cwd=case_dir, env={"SFXREC_FILE": winpath(record_path)})
    assert result.exit_code == 0
    record = read_record(record_path)
    assert record and record.complete
    assert {"DATA\\A.TXT", "DATA\\SUB\\B.TXT", "SETUP.EXE"} <= record.files
    assert files_below(result.temp) == set()


def test_a_vendor_package_signed_verifies_tests_and_installs_as_a_plain_one(case_dir, certificates):
    tree = make_tree(case_dir / "payload", {"DATA/A.TXT": "a" * 20000, "DATA/SUB/B.TXT": "b"})
    shutil.copy(PROGRAMS / "setuprec.exe", tree / "SETUP.EXE")
    icon = case_dir / "vendor.ico"
    icon.write_bytes(vendor_icon())
    plain = build_package(case_dir / "plain.exe", [tree], "--setup", "SETUP.EXE")
    vendor = build_package(case_dir / "vendor.exe", [tree], "--setup", "SETUP.EXE", "--icon", icon,
                           "--file-version", "4.3.2.1", "--version-text", "CompanyName=Zolvane Tools Ltd",
                           "--elevation", "requireAdministrator")
    signed = sign(certificates, vendor, case_dir / "signed.exe")
    checked = verify(certificates, signed)
    assert checked.returncode == 0, checked.stdout + checked.stderr
    tested = sfxpack("test", signed)
    assert tested.returncode == 0, tested.stderr
    assert listing(signed)["resources"]["elevation"] == "requireAdministrator"

    runs = {}
    for name, package in (("plain", plain), ("signed", signed)):
        record_path = case_dir / f"{name}.txt"
        (case_dir / name).mkdir()
        result = run_stub(package, "-s", cwd=case_dir, case=case_dir / name,
                          env={"SFXREC_FILE": winpath(record_path)})
        record = read_record(record_path)
        assert record and record.complete, name
        runs[name] = (result.exit_code, record.files, record.args[1:], files_below(result.temp))
    assert runs["signed"] == runs["plain"]
    assert runs["plain"][0] == 0 and runs["plain"][3] == set()


def test_a_signed_stub_is_refused(case_dir, certificates):
    stub = sign(certificates, STUB, case_dir / "signed-stub.exe")
    make_tree(case_dir / "payload", {"A.TXT": "a"})
    result = sfxpack("build", "-o", case_dir / "package.exe", "--stub", stub, case_dir / "payload")
    assert result.returncode == 1
    assert "it is signed; sign the package after building it instead" in result.stderr
    assert not (case_dir / "package.exe").exists()
