"""The crash sweep's machine digest: machines that differ only in the values a run draws share it,
and every difference a later run can see separates them. Run: python3 -m unittest discover -s
tests/scripts -p '*_test.py'"""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from crash_sweep_machine_state import (carry_identity_records, entry_identities, file_index,  # noqa: E402
                                       identity, machine_digest, own_and_enclosing, registry_text)

A, B, C = ("0E298A78-D873-47C8-97B1-45E734640454", "5B42B153-7D06-48FE-BC73-72FEFF4C3FDA",
           "82342B33-5456-4A2A-A652-DAF680D5C4DB")
PRODUCT_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrevin\\Vellmora"


def utf16_hex(text):
    return ",".join("%02x" % b for b in (text + "\0").encode("utf-16-le"))


def journal(staging, pid, index):
    return ("operation=staging\nstate=started\nprocess=%d\nstaging=C:\\.VellmoraInstaller\\Vellmora-%s|28|%d\n" %
            (pid, staging, index))


class Machine:
    """A small machine root: one staging folder named by a GUID, its journal in the registry,
    a log line, a mutex and an attributes record."""

    def __init__(self, root, staging=A, journal_names=None, pid=4242, log_time="06:00:32.165",
                 mutex="held 4242 4243", registry_tail="", read_only=False, attributes="00000002",
                 attributes_on="staging", journal_proves="staging", extra=None):
        self.root = root
        folder = self.path("drives", "C", ".VellmoraInstaller", "Vellmora-" + staging)
        os.makedirs(folder)
        self.write(os.path.join(folder, "Vellmora-Engine.rar"), "engine bytes")
        if read_only:
            os.chmod(os.path.join(folder, "Vellmora-Engine.rar"), 0o444)
        logs = self.path("drives", "C", "ProgramData", "Vellmora-Installer", "Logs")
        os.makedirs(logs)
        self.write(os.path.join(logs, "Vellmora-Instalacao.txt"),
                   "[2026-12-14 %s pid=%d] LOG: [*] Copying into C:\\.VellmoraInstaller\\Vellmora-%s\n" %
                   (log_time, pid, staging))
        named = journal_names or staging
        proved = 0 if journal_proves is None else file_index(identity(folder if journal_proves == "staging" else logs))
        self.write(self.path("registry.txt"),
                   "; stamp 9dda70c180f7e791\nWindows Registry Editor Version 5.00\n; next key id 9\n\n"
                   "[%s]\n; id 5\n\"RecoveryJournal\"=hex(1):%s\n\"Version\"=\"3.9.1.0\"\n%s" %
                   (PRODUCT_KEY, utf16_hex(journal(named, pid, proved)), registry_tail))
        os.makedirs(self.path("mutexes"))
        self.write(self.path("mutexes", "Global%5CVellmoraSetup"), mutex)
        self.write(self.path("processes.txt"), "%d 123 1 1 C:\\Users\\vellmora\\Downloads\\VellmoraSetup.exe\n" % pid)
        target = folder if attributes_on == "staging" else logs
        self.write(self.path("attributes.txt"), "; stamp 1\n; device:inode:birth-time attributes note\n"
                   "%s %s C:\\somewhere\n" % (identity(target), attributes))
        for name, text in (extra or {}).items():
            self.write(self.path(*name.split("/")), text)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @staticmethod
    def write(path, text):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)


class MachineDigestTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="machine-digest-")
        self.count = 0

    def tearDown(self):
        shutil.rmtree(self.work)

    def digest(self, **settings):
        self.count += 1
        root = os.path.join(self.work, str(self.count))
        Machine(root, **settings)
        return machine_digest(root)

    def test_machines_that_differ_only_in_drawn_values_and_records_share_a_digest(self):
        base = self.digest()
        cases = {
            "another staging GUID, named alike everywhere": dict(staging=B),
            "another process id, in the log and the journal": dict(pid=5151, mutex="held 5151 5152"),
            "another time in the log": dict(log_time="06:04:07.122"),
            "the registry's last change as appended records": dict(
                registry_tail="; change\n[%s]\n\"Version\"=\"3.9.1.0\"\n" % PRODUCT_KEY),
        }
        for name, settings in cases.items():
            with self.subTest(name):
                self.assertEqual(self.digest(**settings), base)

    def test_every_difference_a_later_run_sees_separates_machines(self):
        base = self.digest()
        cases = {
            # The journal names a staging folder that is not the one on the disk.
            "the journal names another GUID than the folder": dict(journal_names=C),
            "the journal proves the folder by another entry's index": dict(journal_proves="logs"),
            "a registry value changed by a record": dict(
                registry_tail="; change\n[%s]\n\"Version\"=\"3.9.0.0\"\n" % PRODUCT_KEY),
            "a registry value deleted by a record": dict(
                registry_tail="; change\n[%s]\n\"Version\"=-\n" % PRODUCT_KEY),
            "a key deleted by a record": dict(registry_tail="; change\n[-%s]\n" % PRODUCT_KEY),
            "a read-only file": dict(read_only=True),
            "an abandoned mutex against a free one": dict(mutex="free"),
            "other attributes": dict(attributes="00000006"),
            "the attributes on another entry": dict(attributes_on="logs"),
            "a service": dict(extra={"services.txt": "VellmoraDrv 1 3 1 C:\\Vellmora\\drv.sys\n"}),
            "a file left in Temp": dict(extra={"drives/C/Users/vellmora/AppData/Local/Temp/x.tmp": "x"}),
        }
        for name, settings in cases.items():
            with self.subTest(name):
                self.assertNotEqual(self.digest(**settings), base)

    def test_two_folders_named_by_swapped_guids_are_told_apart(self):
        # Both machines hold two staging folders with masked-equal names; only which one holds the
        # Engine package, and which one the journal names, differs.
        def machine(engine_in, journal_names):
            self.count += 1
            root = os.path.join(self.work, str(self.count))
            m = Machine(root, staging=journal_names)
            other = B if journal_names == A else A
            os.makedirs(m.path("drives", "C", ".VellmoraInstaller", "Vellmora-" + other), exist_ok=True)
            if engine_in != journal_names:
                os.rename(m.path("drives", "C", ".VellmoraInstaller", "Vellmora-" + journal_names,
                                 "Vellmora-Engine.rar"),
                          m.path("drives", "C", ".VellmoraInstaller", "Vellmora-" + engine_in,
                                 "Vellmora-Engine.rar"))
            return machine_digest(root)

        consistent = machine(engine_in=A, journal_names=A)
        self.assertEqual(machine(engine_in=B, journal_names=B), consistent)
        self.assertNotEqual(machine(engine_in=B, journal_names=A), consistent)

    def test_a_copy_of_a_machine_keeps_its_attribute_and_access_records(self):
        source = os.path.join(self.work, "source")
        # No journal proof by file index: a copy gives the entry a new one, as Windows would.
        m = Machine(source, journal_proves=None)
        m.write(m.path("acls.txt"), "; stamp 2\n%s O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA) C:\\Vellmora\n" %
                identity(m.path("drives", "C", "ProgramData", "Vellmora-Installer", "Logs")))
        copy = os.path.join(self.work, "copy")
        shutil.copytree(source, copy, symlinks=True)
        # The host gives the copy's entries new identities: the records name nothing there.
        self.assertNotEqual(machine_digest(copy), machine_digest(source))
        carry_identity_records(copy, entry_identities(source))
        self.assertEqual(machine_digest(copy), machine_digest(source))


class NamesTest(unittest.TestCase):
    def test_the_registry_a_killed_run_left_reads_without_what_it_deleted(self):
        copy = "C:\\\\ProgramData\\\\Vellmora-Installer\\\\Setup-" + A + "\\\\VellmoraSetup.exe"
        whole = ("Windows Registry Editor Version 5.00\n\n[" + PRODUCT_KEY + "]\n"
                 '"UnfinishedInstallerCopies"="' + copy + '"\n"Version"="3.9"\n\n'
                 "[" + PRODUCT_KEY + "\\Old]\n\"Kept\"=\"" + copy + '"\n')
        records = ("; change\n[" + PRODUCT_KEY + ']\n"UnfinishedInstallerCopies"=-\n'
                   "; change\n\n[-" + PRODUCT_KEY + "\\Old]\n")
        before = registry_text(whole.encode("utf-8")).lower()
        after = registry_text((whole + records).encode("utf-8")).lower()
        self.assertIn(("setup-" + A).lower(), before)
        self.assertNotIn(("setup-" + A).lower(), after)
        self.assertIn('"version"="3.9"', after)

    def test_a_folder_named_by_its_guid_names_what_it_holds_and_nothing_else_does(self):
        kept = "c:\\programdata\\vellmora.ostrevin-old-" + A.lower()
        cases = [
            (kept + "\\engine\\kolvglobal.xml.vellmora.tmp", kept, True),
            (kept + "\\engine\\kolvglobal.xml.vellmora.tmp", "c:\\programdata", False),
            ("c:\\programdata\\stray.tmp", "c:\\programdata", False),
            ("c:\\programdata\\stray.tmp", "c:\\programdata\\stray.tmp", True),
        ]
        for path, named, covered in cases:
            with self.subTest(path=path, named=named):
                self.assertEqual(covered, named in own_and_enclosing(path))


if __name__ == "__main__":
    unittest.main()
