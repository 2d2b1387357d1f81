import { useCallback, useEffect, useRef, useState } from "react";
import type { ClipRecord } from "../../db";
import { ClipList } from "../clipList";

// Clips that arrive close together are put in front of the list, and drawn, together: at most
// once in this many milliseconds (a clip after a quiet moment is drawn at once). Drawing the
// page takes the webview far longer than storing a clip, and the sender of each clip waits
// until it is stored, so drawing each clip on its own would slow a burst down to the drawing.
const ARRIVAL_DRAW_INTERVAL_MS = 250;

// The page's clip list, newest first, and the selected clip.
export function useClipList() {
  const [clips, setClips] = useState<ClipList>(ClipList.empty);
  const [selectedClip, setSelectedClip] = useState<ClipRecord | null>(null);
  const list = useRef<ClipList>(clips);
  const arrivals = useRef<ClipRecord[]>([]); // oldest first, not in `list` yet
  const selectedArrival = useRef<ClipRecord | null>(null);
  const drawTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastDrawn = useRef(Number.NEGATIVE_INFINITY);

  useEffect(
    () => () => {
      if (drawTimer.current !== null) clearTimeout(drawTimer.current);
    },
    [],
  );

  // The list as of this moment, for routines that resume after a wait.
  function current(): ClipList {
    if (arrivals.current.length > 0) {
      list.current = list.current.with(arrivals.current);
      arrivals.current = [];
    }
    return list.current;
  }

  // Changes the list of this moment, given newest first, and draws it at once. It goes through
  // every clip: for the start-up load and saved edits, not for arrivals.
  function update(next: (clips: ClipRecord[]) => ClipRecord[]) {
    list.current = ClipList.of(next(current().toArray()));
    setClips(list.current);
  }

  function drawArrivals() {
    drawTimer.current = null;
    lastDrawn.current = performance.now();
    setClips(current());
    if (selectedArrival.current) setSelectedClip(selectedArrival.current);
    selectedArrival.current = null;
  }

  // A selection made meanwhile (a click, a saved edit) stands over the arrivals'.
  const select = useCallback((record: ClipRecord | null) => {
    selectedArrival.current = null;
    setSelectedClip(record);
  }, []);

  // Puts a clip that arrived first in the list and selects it.
  function arrive(record: ClipRecord) {
    arrivals.current.push(record);
    selectedArrival.current = record;
    if (drawTimer.current !== null) return;
    const wait = Math.max(0, lastDrawn.current + ARRIVAL_DRAW_INTERVAL_MS - performance.now());
    drawTimer.current = setTimeout(drawArrivals, wait);
  }

  return { clips, selectedClip, select, current, update, arrive };
}
