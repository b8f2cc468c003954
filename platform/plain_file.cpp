// Plain whole-file access for tools.
