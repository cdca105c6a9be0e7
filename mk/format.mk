# The C++ sources in the layout of .clang-format. `make format` rewrites
# them; `make format-check` (run by CI) lists every file that differs and
# fails, changing nothing.
.PHONY: format format-check
CLANG_FORMAT ?= clang-format
FORMAT_FILES = $(shell git ls-files '*.cpp' '*.hpp' 2>/dev/null)

format:
	@$(CLANG_FORMAT) -i $(FORMAT_FILES)

format-check:
	@$(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) 2>&1 | grep -E '^[^ ].*error:' | sed 's/:[0-9]*:[0-9]*: error:.*//' | sort -u | sed 's/^/needs clang-format: /'; \
	 $(CLANG_FORMAT) --dry-run --Werror $(FORMAT_FILES) >/dev/null 2>&1
