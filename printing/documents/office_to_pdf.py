#!/usr/bin/python3
# Converts one office document to PDF with a LibreOffice of its own: headless and invisible, a private
# profile, the document loaded hidden and read-only with macros never executed and links never
# updated. The password, when there is one, comes on standard input, never on the command line.
#
#   office_to_pdf.py SOFFICE MODULE PROFILE INPUT OUTPUT
#
# MODULE (writer, calc, impress) is the application the caller expects; when the document cannot be
# loaded and that application cannot even make an empty document, it is reported as missing.
# Exit status: 0 converted, 2 wrong arguments, 3 LibreOffice or its UNO bridge missing, 4 the document
# cannot be opened, 5 it cannot be exported. The reason is the last line on standard error.
import os
import subprocess
import sys
import time
import uuid
import zipfile

EXIT_USAGE = 2
EXIT_MISSING = 3
EXIT_DOCUMENT = 4
EXIT_EXPORT = 5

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
CONNECT_SECONDS = 60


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


class Failure(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def main(argv):
    if len(argv) != 6 or argv[2] not in FACTORIES:
        raise Failure(EXIT_USAGE, "usage: office_to_pdf.py SOFFICE writer|calc|impress PROFILE INPUT OUTPUT")
    soffice, module, profile, source, target = argv[1:]
    password = sys.stdin.read()
    try:
        import uno  # noqa: F401 (python3-uno)
        import unohelper
        from com.sun.star.beans import PropertyValue
        from com.sun.star.connection import NoConnectException
        from com.sun.star.task import XInteractionHandler
    except ImportError as error:
        raise Failure(EXIT_MISSING, "the UNO bridge (python3-uno) is not installed: %s" % error)
    if not os.access(soffice, os.X_OK):
        raise Failure(EXIT_MISSING, "%s is not installed" % soffice)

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

    pipe = "kestrane-office-" + uuid.uuid4().hex
    office = subprocess.Popen(
        [soffice, "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.abspath(profile)), "--headless",
         "--invisible", "--nologo", "--nodefault", "--norestore", "--nolockcheck", "--nofirststartwizard",
         "--accept=pipe,name=%s;urp;" % pipe],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop = None
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + CONNECT_SECONDS
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except NoConnectException:
                if office.poll() is not None:
                    raise Failure(EXIT_MISSING, "%s ended with status %d before it could be reached"
                                  % (soffice, office.returncode))
                if time.monotonic() > deadline:
                    raise Failure(EXIT_MISSING, "%s could not be reached" % soffice)
                time.sleep(0.1)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)

        handler = RefusingHandler()
        # MacroExecutionMode 0 is NEVER_EXECUTE, UpdateDocMode 0 is NO_UPDATE.
        options = [prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0),
                   prop("UpdateDocMode", 0), prop("InteractionHandler", handler)]
        if password:
            options.append(prop("Password", password))
        try:
            document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                                    tuple(options))
        except Exception as error:  # the bridge raises IllegalArgumentException, IOException ...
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
            except Exception as error:
                raise Failure(EXIT_EXPORT, "The document cannot be exported: %s"
                              % (getattr(error, "Message", "") or error))
        finally:
            document.close(True)
    finally:
        if desktop is not None:
            try:
                desktop.terminate()
            except Exception:  # the bridge goes down with the office
                pass
        try:
            office.wait(timeout=20)
        except subprocess.TimeoutExpired:
            office.kill()
            office.wait()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as failure:
        sys.stderr.write(str(failure) + "\n")
        sys.exit(failure.status)
