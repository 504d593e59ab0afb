"""Reference hashes for the tests: Python's own hash of a bytes object is SipHash-1-3, and with
PYTHONHASHSEED=0 both of its keys are zero. A child interpreter started with that seed computes
them; -1 (which CPython reserves for errors) becomes -2."""
import subprocess
import sys


def zero_key_siphash(byte_strings):
    code = "import sys; print([hash(bytes.fromhex(h)) for h in sys.argv[1:]])"
    out = subprocess.run([sys.executable, "-c", code, *(b.hex() for b in byte_strings)],
                         capture_output=True, text=True, env={"PYTHONHASHSEED": "0"}, check=True).stdout
    return [h if h != -1 else -2 for h in eval(out)]
