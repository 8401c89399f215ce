#!/usr/bin/python3
# Saves a document as Word 2007 XML and as ODF text protected by a password, with one private
# LibreOffice: the tests make their .docx and encrypted files themselves.
#   make_documents.py SOFFICE PROFILE INPUT PLAIN ENCRYPTED PASSWORD
import os
import subprocess
import sys
import time
import uuid

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.connection import NoConnectException


def prop(name, value):
    item = PropertyValue()
    item.Name = name
    item.Value = value
    return item


def main(soffice, profile, source, plain, encrypted, password):
    pipe = "kestrane-test-" + uuid.uuid4().hex
    office = subprocess.Popen([soffice, "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.abspath(profile)),
                               "--headless", "--invisible", "--nologo", "--norestore", "--nolockcheck",
                               "--accept=pipe,name=%s;urp;" % pipe],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        while True:
            try:
                context = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
                break
            except NoConnectException:
                if office.poll() is not None:
                    raise SystemExit("soffice ended")
                time.sleep(0.1)
        desktop = context.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", context)
        document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)), "_blank", 0,
                                                (prop("Hidden", True),))
        word = prop("FilterName", "MS Word 2007 XML")
        document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(plain)), (word,))
        document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(encrypted)),
                            (prop("FilterName", "writer8"), prop("Password", password)))
        document.close(True)
        desktop.terminate()
    finally:
        office.wait(timeout=60)


if __name__ == "__main__":
    main(*sys.argv[1:])
