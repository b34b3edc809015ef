return load_headerwright;
}
