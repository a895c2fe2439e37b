// A Linux shared object needs no entry point; this file keeps the backends side by side.
