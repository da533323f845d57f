// The one-time focus request of a new task (`focusTaskId`): the card of that
// task serves it once, whether the card was already shown when the request
// came or is created afterwards. The store clears the id asynchronously, so
// until that arrives the request must not be served a second time. One
// registry per module instead of one watcher per card.

export interface FocusRequests {
  /** A shown card offers to serve requests for its task; returns its withdrawal. */
  register(taskId: string, serve: () => void): () => void;
  /** The store's request, whenever it changes. */
  request(taskId: string | null): void;
}

export function createFocusRequests(): FocusRequests {
  const cards = new Map<string, () => void>();
  let requested: string | null = null;
  let served: string | null = null;

  function serveIfShown() {
    if (requested === null || served === requested) return;
    const serve = cards.get(requested);
    if (!serve) return;
    served = requested;
    serve();
  }

  return {
    register(taskId, serve) {
      cards.set(taskId, serve);
      serveIfShown();
      return () => {
        if (cards.get(taskId) === serve) cards.delete(taskId);
      };
    },
    request(taskId) {
      requested = taskId;
      if (taskId !== served) served = null;
      serveIfShown();
    },
  };
}
