"""A package, so that its test modules keep their names apart from those of other folders (both
lib/ and board/ have a test_ftw) when the whole tree runs in one pytest."""
