// Intentionally empty: a library folder whose sources have not landed yet.
