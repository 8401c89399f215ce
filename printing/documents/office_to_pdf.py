#!/usr/bin/python3
# Converts office documents to PDF with a LibreOffice of its own, kept running between documents:
# headless and invisible, a private profile, each document loaded hidden and read-only with macros
# never executed, links never updated and nothing fetched that the document only links to (pictures,
# objects, data from other files or servers), as one converts a document from anywhere.
#
#   office_to_pdf.py SOFFICE PROFILE MEMORY
#
# MEMORY bounds LibreOffice's address space in bytes (0: no bound). LibreOffice is started at once and
# waited for as long as it takes: the caller bounds each conversion. Each request is one JSON line on
# standard input: {"module": writer|calc|impress, "source": path, "target": path, "password": text},
# each path as the hexadecimal digits of its bytes;
# the password never goes on a command line. MODULE is the application the caller expects; when the
# document cannot be loaded and that application cannot even make an empty document, it is reported
# as missing. Each answer is one JSON line on standard output, {"status": N, "reason": text}: 0
# converted, 2 wrong arguments, 3 LibreOffice or its UNO bridge missing, 4 the document cannot be
# opened, 5 it cannot be exported, 6 LibreOffice ended on its own before the end, 7 LibreOffice had
# already gone before the document was handed to it (nothing of the document was tried). After 2, 3,
# 6 and 7 the helper ends. Once LibreOffice answers, {"answered": PID} is written, PID being the
# process started for it. The end of standard input ends LibreOffice and the helper.
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

EXIT_USAGE = 2
EXIT_MISSING = 3
EXIT_DOCUMENT = 4
EXIT_EXPORT = 5
EXIT_ENDED = 6
EXIT_GONE = 7
# After these the helper has nothing left to serve with.
FINAL = (EXIT_USAGE, EXIT_MISSING, EXIT_ENDED, EXIT_GONE)

# Set in LibreOffice before it loads the document: a document from anywhere reaches nothing but
# itself. Linked pictures and objects are not loaded (no document's location is trusted), links and
# external data are never updated, macros never run.
SETTINGS = [
    ("org.openoffice.Office.Common/Security/Scripting", "BlockUntrustedRefererLinks", True),
    ("org.openoffice.Office.Common/Security/Scripting", "DisableMacrosExecution", True),
    ("org.openoffice.Office.Common/Security/Scripting", "MacroSecurityLevel", 3),
    ("org.openoffice.Office.Writer/Content/Update", "Link", 0),  # never
    ("org.openoffice.Office.Calc/Content/Update", "Link", 1),  # never
]

# The export filter for each kind of document LibreOffice may have loaded, most specific first.
EXPORT_FILTERS = [
    ("com.sun.star.sheet.SpreadsheetDocument", "calc_pdf_Export"),
    ("com.sun.star.presentation.PresentationDocument", "impress_pdf_Export"),
    ("com.sun.star.drawing.DrawingDocument", "draw_pdf_Export"),
    ("com.sun.star.text.WebDocument", "writer_web_pdf_Export"),
    ("com.sun.star.text.GenericTextDocument", "writer_pdf_Export"),
]
FACTORIES = {"writer": "private:factory/swriter", "calc": "private:factory/scalc",
             "impress": "private:factory/simpress"}


def is_encrypted(path):
    """Whether the file is an ODF package with encrypted parts or an encrypted OOXML container."""
    try:
        if zipfile.is_zipfile(path):
            with zipfile.ZipFile(path) as package:
                return b"encryption-data" in package.read("META-INF/manifest.xml")
        with open(path, "rb") as container:
            # The stream names of an encrypted OOXML document's compound file, in UTF-16.
            return "EncryptionInfo".encode("utf-16-le") in container.read(1 << 20)
    except (OSError, KeyError, zipfile.BadZipFile):
        return False


def apply_settings(context, prop):
    """Sets SETTINGS in the running LibreOffice, before any document is loaded."""
    provider = context.ServiceManager.createInstanceWithContext(
        "com.sun.star.configuration.ConfigurationProvider", context)
    for path, name, value in SETTINGS:
        access = provider.createInstanceWithArguments(
            "com.sun.star.configuration.ConfigurationUpdateAccess", (prop("nodepath", "/" + path),))
        access.setPropertyValue(name, value)
        access.commitChanges()


def bounded(memory):
    """Bounds the address space of the child about to run LibreOffice, before it runs."""
    def limit():
        if memory > 0:
            resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
    return limit


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def write(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def main(argv):
    if len(argv) != 4 or not argv[3].isdigit():
        raise Failure(EXIT_USAGE, "usage: office_to_pdf.py SOFFICE PROFILE MEMORY")
    soffice, profile = argv[1:3]
    memory = int(argv[3])
    if not os.access(soffice, os.X_OK):
        raise Failure(EXIT_MISSING, "%s is not installed" % soffice)

    pipe = "kestrane-office-" + uuid.uuid4().hex
    # In TMPDIR, the instance's private folder; gone with this helper.
    errors = tempfile.TemporaryFile()
    # LibreOffice's start is most of a first document's time: it starts before the UNO bridge is
    # loaded, which takes about as long as the rest of this helper's own start.
    office = subprocess.Popen(
        [soffice, "-env:UserInstallation=" + pathlib.Path(os.path.abspath(profile)).as_uri(), "--headless",
         "--invisible", "--nologo", "--nodefault", "--norestore", "--nolockcheck", "--nofirststartwizard",
         "--accept=pipe,name=%s;urp;" % pipe],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors, preexec_fn=bounded(memory))
    try:
        import uno  # noqa: F401 (python3-uno)
        import unohelper
        from com.sun.star.beans import PropertyValue
        from com.sun.star.connection import NoConnectException
        from com.sun.star.lang import DisposedException
        from com.sun.star.task import XInteractionHandler
    except ImportError as error:
        office.kill()
        office.wait()
        raise Failure(EXIT_MISSING, "the UNO bridge (python3-uno) is not installed: %s" % error)

    def prop(name, value):
        item = PropertyValue()
        item.Name = name
        item.Value = value
        return item

    class RefusingHandler(unohelper.Base, XInteractionHandler):
        """Answers every question the document asks with its refusal and remembers the questions."""

        def __init__(self):
            self.asked = []

        def handle(self, request):
            self.asked.append(type(request.getRequest()).__name__)
            for wanted in ("com.sun.star.task.XInteractionAbort", "com.sun.star.task.XInteractionDisapprove"):
                for choice in request.getContinuations():
                    if any(t.typeName == wanted for t in choice.getTypes()):
                        choice.select()
                        return

    def last_words():
        """What LibreOffice last said on its error output, as the end of a failure's text: the reason a
        start fails (a library it could not load, no memory for it) is there. Read without moving the
        offset LibreOffice writes at; its warnings say nothing of why it ended."""
        try:
            size = os.fstat(errors.fileno()).st_size
            tail = os.pread(errors.fileno(), 4096, max(0, size - 4096))
        except OSError:
            return ""
        said = [line.strip() for line in tail.decode("utf-8", "replace").splitlines()
                if line.strip() and not line.startswith("Warning:")]
        return ": " + said[-1][:200] if said else ""

    def ended():
        """The failure to raise when LibreOffice has gone: it ended on its own, not for lack of it."""
        try:
            status = office.wait(timeout=5)
        except subprocess.TimeoutExpired:
            return None
        return Failure(EXIT_ENDED, "%s ended with status %d%s" % (soffice, status, last_words()))

    def gone():
        return ended() or Failure(EXIT_ENDED, "%s stopped answering" % soffice)

    def convert(desktop, module, source, target, password):
        handler = RefusingHandler()
        # MacroExecutionMode 0 is NEVER_EXECUTE, UpdateDocMode 0 is NO_UPDATE.
        options = [prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0),
                   prop("UpdateDocMode", 0), prop("InteractionHandler", handler)]
        if password:
            options.append(prop("Password", password))
        try:
            document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                                    tuple(options))
        except DisposedException:
            raise gone()
        except Exception as error:  # the bridge raises IllegalArgumentException, IOException ...
            if office.poll() is not None:
                raise gone()
            document = None
            reason = getattr(error, "Message", "") or str(error)
        else:
            reason = ""
        if document is None:
            # Not every filter asks the handler for a password: the file itself tells.
            if any("Password" in asked for asked in handler.asked) or is_encrypted(source):
                raise Failure(EXIT_DOCUMENT, "The password is incorrect" if password
                              else "The document is protected by a password")
            try:
                empty = desktop.loadComponentFromURL(FACTORIES[module], "_blank", 0, (prop("Hidden", True),))
            except Exception:
                empty = None
            if empty is None:
                raise Failure(EXIT_MISSING, "LibreOffice cannot make %s documents" % module)
            empty.close(True)
            raise Failure(EXIT_DOCUMENT, "The document cannot be opened" + (": " + reason if reason else ""))

        try:
            export = next((name for service, name in EXPORT_FILTERS if document.supportsService(service)), None)
            if export is None:
                raise Failure(EXIT_EXPORT, "The document is of a kind that cannot be printed")
            try:
                document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(target)),
                                    (prop("FilterName", export), prop("Overwrite", True)))
            except DisposedException:
                raise gone()
            except Exception as error:
                if office.poll() is not None:
                    raise gone()
                raise Failure(EXIT_EXPORT, "The document cannot be exported: %s"
                              % (getattr(error, "Message", "") or error))
        finally:
            try:
                document.close(True)
            except Exception:  # an office that has gone closes nothing
                pass

    desktop = None
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        # A first start on a busy machine can take minutes; the caller's bound ends the wait.
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except NoConnectException:
                if office.poll() is not None:
                    raise Failure(EXIT_ENDED, "%s ended with status %d before it answered%s"
                                  % (soffice, office.returncode, last_words()))
                # Its pipe is there within a few milliseconds of its being ready: a longer pause is
                # the first document's wait.
                time.sleep(0.02)
        write({"answered": office.pid})
        apply_settings(context, prop)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)

        for line in iter(sys.stdin.readline, ""):
            try:
                request = json.loads(line)
                module = request["module"]
                source, target = (os.fsdecode(bytes.fromhex(request[key])) for key in ("source", "target"))
                password = request.get("password", "")
            except (ValueError, KeyError, TypeError):
                raise Failure(EXIT_USAGE, "a request is not understood")
            if module not in FACTORIES:
                raise Failure(EXIT_USAGE, "no application for %s" % module)
            # An office that ended while it waited is not the document's doing.
            if office.poll() is not None:
                raise Failure(EXIT_GONE, "%s had ended with status %d%s" % (soffice, office.returncode, last_words()))
            try:
                convert(desktop, module, source, target, password)
            except Failure as failure:
                if failure.status in FINAL:
                    raise
                write({"status": failure.status, "reason": str(failure)})
            else:
                write({"status": 0, "reason": ""})
    finally:
        if desktop is not None and office.poll() is None:
            try:
                desktop.terminate()
            except Exception:  # the bridge goes down with the office
                pass
        try:
            office.wait(timeout=10)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as failure:
        write({"status": failure.status, "reason": str(failure)})
        sys.exit(failure.status)
