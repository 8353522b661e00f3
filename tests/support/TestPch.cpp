// Builds the precompiled header every test target reuses.
