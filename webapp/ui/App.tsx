// Placeholder root component; the real page replaces it.
export default function App() {
  return <h1>Snipfold</h1>;
}
