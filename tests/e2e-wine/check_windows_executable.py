#!/usr/bin/env python3
"""The shipped Windows program's terms with Windows: it imports only DLLs that
Windows itself provides (any other would have to lie beside it in the Product
directory, where the product's own files may clash with it), and it carries
its manifest: no elevation, Windows 10 and later, the common controls of the
visual style. Every fault is reported, each with what it names.

usage: check_windows_executable.py OBJDUMP WINDRES EXE
"""
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# What Windows 10 provides, lower case. A new import of the program is added here
# only once it is known to be Windows' own.
WINDOWS_DLLS = {
    "advapi32.dll", "authz.dll", "bcrypt.dll", "comdlg32.dll", "crypt32.dll", "d3d11.dll",
    "d3d9.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll", "imm32.dll",
    "kernel32.dll", "msvcrt.dll", "netapi32.dll", "normaliz.dll", "ole32.dll", "oleaut32.dll",
    "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "ws2_32.dll", "wtsapi32.dll",
    "api-ms-win-core-synch-l1-2-0.dll", "api-ms-win-core-winrt-l1-1-0.dll",
    "api-ms-win-core-winrt-string-l1-1-0.dll",
}

WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
RT_MANIFEST = 24


def imports(objdump, exe):
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)\s*$", dump, re.MULTILINE)


def resources(windres, exe):
    """(type, name, data) of every resource, read from the .res windres makes of it."""
    with tempfile.NamedTemporaryFile(suffix=".res") as res:
        run = subprocess.run([windres, "-J", "coff", "-i", exe, "-O", "res", "-o", res.name],
                             capture_output=True, text=True)
        if run.returncode != 0:
            if "no resource" in run.stderr:
                return []
            sys.exit(f"{windres} -i {exe}: {run.stderr}")
        data = res.read()
    found, offset = [], 0
    while offset + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, offset)
        kind = _id(data, offset + 8)
        name = _id(data, offset + 12) if kind is not None else None
        found.append((kind, name, data[offset + header:offset + header + size]))
        offset = (offset + header + size + 3) & ~3
    return found


def _id(data, at):
    """A numeric resource id (0xFFFF, id); None for a named one."""
    marker, number = struct.unpack_from("<HH", data, at)
    return number if marker == 0xFFFF else None


def manifest_faults(manifest):
    try:
        root = ET.fromstring(manifest)
    except ET.ParseError as error:
        return [f"its manifest is not XML: {error}"]
    faults = []
    levels = [e.get("level") for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        faults.append(f"its manifest asks for the execution level {levels}, not asInvoker alone")
    systems = [e.get("Id", "").lower() for e in root.iter() if e.tag.endswith("}supportedOS")]
    if WINDOWS_10 not in systems:
        faults.append(f"its manifest does not name Windows 10 among its systems: {systems}")
    controls = [e.get("version") for e in root.iter() if e.tag.endswith("}assemblyIdentity")
                and e.get("name") == "Microsoft.Windows.Common-Controls"]
    if controls != ["6.0.0.0"]:
        faults.append(f"its manifest depends on common controls {controls}, not 6.0.0.0")
    return faults


def main():
    objdump, windres, exe = sys.argv[1:4]
    faults = []
    names = imports(objdump, exe)
    if "kernel32.dll" not in (n.lower() for n in names):
        faults.append(f"no import of KERNEL32.dll was read: {names}")
    faults += [f"it imports {n}, which Windows does not provide"
               for n in names if n.lower() not in WINDOWS_DLLS]
    manifests = [data for kind, name, data in resources(windres, exe)
                 if kind == RT_MANIFEST and name == 1]
    if len(manifests) != 1:
        faults.append(f"it carries {len(manifests)} manifests as resource 1, not one")
    else:
        faults += manifest_faults(manifests[0])
    for fault in faults:
        print(f"FAIL: {exe}: {fault}")
    if not faults:
        print(f"{exe} imports only Windows' DLLs: {', '.join(sorted(names, key=str.lower))}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
